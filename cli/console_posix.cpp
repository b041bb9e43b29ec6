#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>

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

void catch_interrupts() {
  struct sigaction sa {};
  sa.sa_handler = on_interrupt;
  sigemptyset(&sa.sa_mask);
  // No SA_RESTART: a wait in poll() returns at once, and the channel sees
  // the stop.
  sa.sa_flags = static_cast<int>(SA_RESETHAND);
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
}

bool interrupted() {
  return got_interrupt.load();
}

void interrupts_handled() {}

}  // namespace zapis::cli
