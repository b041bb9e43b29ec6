#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <ostream>

#include "cli/console.h"
#include "serial/channel.h"

namespace zapis::cli {
namespace {

std::atomic<bool> got_interrupt{false};

// Async-signal-safe: two atomic stores. SA_RESETHAND gives the signal its
// default back, so a second Ctrl-C ends the process at once.
extern "C" void on_interrupt(int) {
  got_interrupt.store(true);
  serial::request_stop();
}

}  // namespace

std::string_view text_line_end() {
  return "\n";
}

std::string_view text_file_start() {
  return "";
}

std::tm local_calendar(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

std::tm utc_calendar(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  return tm;
}

std::string shell_quoted(std::string_view text) {
  const bool plain = !text.empty() && text.find_first_not_of(
                                          "abcdefghijklmnopqrstuvwxyz"
                                          "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                          "0123456789._-/+,:@%") == std::string_view::npos;
  if (plain) return std::string(text);
  // Inside single quotes nothing is special but the quote itself, which
  // ends the quoting, is given escaped, and starts it again.
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string port_help() {
  return "ПОРТ: COM1-COM20, как в окне программы (и COM21-COM256), путь к\n"
         "устройству, несколько портов через запятую (COM5,COM6) или auto: порты,\n"
         "где отвечает плата, с приветствием всем сразу. auto посылает приветствие\n"
         "на каждый порт, который пробует, поэтому годится, только если больше никто\n"
         "не слушает последовательные порты.\n"
         "COM1-COM4 - это /dev/ttyS0-3, COM5-COM12 - /dev/ttyUSB0-7, COM13-COM20 -\n"
         "/dev/ttyACM0-7; переменная ZAPIS_COMn=УСТРОЙСТВО назначает COMn другое\n"
         "устройство.\n";
}

std::string example_port() {
  return "COM5";
}

void prepare_console() {}

std::vector<std::string> arguments(int argc, char** argv) {
  return {argv + 1, argv + argc};
}

bool stderr_is_terminal() {
  return ::isatty(STDERR_FILENO) == 1;
}

bool stdout_is_terminal() {
  return ::isatty(STDOUT_FILENO) == 1;
}

int stderr_columns() {
  winsize ws{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) != 0) return 0;
  return ws.ws_col;
}

void wipe_lines_above(std::ostream& terminal, std::size_t lines) {
  for (std::size_t i = 0; i < lines; ++i) terminal << "\x1b[1A\x1b[2K";
  terminal << '\r' << std::flush;
}

int stderr_rows() {
  winsize ws{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) != 0) return 0;
  return ws.ws_row;
}

void catch_interrupts() {
  struct sigaction sa {};
  sa.sa_handler = on_interrupt;
  sigemptyset(&sa.sa_mask);
  // No SA_RESTART: a wait in poll() returns at once, and the channel sees
  // the stop.
  sa.sa_flags = static_cast<int>(SA_RESETHAND);
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  // A closed terminal or a dropped remote session: the same orderly end, so
  // an upload finishes its block and a conversion leaves no temporary file.
  ::sigaction(SIGHUP, &sa, nullptr);
}

bool interrupted() {
  return got_interrupt.load();
}

void interrupts_handled() {}

}  // namespace zapis::cli
