#include <windows.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <streambuf>
#include <string>

#include "base/text_win32.h"
#include "cli/console.h"
#include "serial/channel.h"

namespace zapis::cli {
namespace {

// The log lines are UTF-8. A console shows text in its own code page (866
// or 1251 on a Russian system), and the C runtime's own console output
// mangles UTF-8 even where that code page is set to 65001. So text bound for
// a console goes to it as UTF-16 through WriteConsoleW, which shows it
// whatever the code page, and the operator's console keeps its settings.
// Output into a pipe or a file stays UTF-8 bytes, as scripts expect.
class ConsoleBuffer final : public std::streambuf {
 public:
  explicit ConsoleBuffer(HANDLE console) : console_(console) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    pending_.push_back(traits_type::to_char_type(c));
    if (c == '\n' || c == '\r') write_out();
    return c;
  }

  std::streamsize xsputn(const char* s, std::streamsize n) override {
    pending_.append(s, static_cast<std::size_t>(n));
    write_out();
    return n;
  }

  int sync() override {
    write_out();
    return 0;
  }

 private:
  // Writes what is pending up to the last whole UTF-8 character; the bytes
  // of one cut in two by the stream wait for the rest.
  void write_out() {
    std::size_t whole = pending_.size();
    std::size_t back = 0;
    while (back < 4 && back < whole &&
           (static_cast<unsigned char>(pending_[whole - 1 - back]) & 0xC0) == 0x80)
      ++back;
    if (back < whole) {
      const auto lead = static_cast<unsigned char>(pending_[whole - 1 - back]);
      const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
      if (length > back + 1) whole -= back + 1;
    }
    if (whole == 0) return;
    const std::wstring wide = win32::widen(std::string_view(pending_.data(), whole));
    DWORD written = 0;
    WriteConsoleW(console_, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    pending_.erase(0, whole);
  }

  HANDLE console_;
  std::string pending_;
};

bool is_console(HANDLE h) {
  DWORD mode = 0;
  return h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleMode(h, &mode) != 0;
}

void send_to_console(std::ostream& stream, HANDLE h) {
  if (!is_console(h)) return;
  static ConsoleBuffer* buffers[2] = {};
  const int which = &stream == &std::cout ? 0 : 1;
  if (!buffers[which]) buffers[which] = new ConsoleBuffer(h);  // lives as long as the stream
  stream.flush();
  stream.rdbuf(buffers[which]);
}

}  // namespace

std::string_view text_line_end() {
  return "\r\n";
}

std::string_view text_file_start() {
  return "\xEF\xBB\xBF";
}

std::tm local_calendar(std::time_t t) {
  std::tm tm{};
  localtime_s(&tm, &t);
  return tm;
}

std::tm utc_calendar(std::time_t t) {
  std::tm tm{};
  gmtime_s(&tm, &t);
  return tm;
}

std::string shell_quoted(std::string_view text) {
  // A Windows path holds no double quote; within them spaces, & and the
  // like are taken as they are.
  const bool plain = !text.empty() && text.find_first_not_of(
                                          "abcdefghijklmnopqrstuvwxyz"
                                          "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                          "0123456789._-\\/:") == std::string_view::npos;
  return plain ? std::string(text) : "\"" + std::string(text) + "\"";
}

std::string port_help() {
  return "ПОРТ: COM1-COM256, как их называет Windows (номер порта адаптера виден в\n"
         "zapis-cli ports и в диспетчере устройств), несколько портов через запятую\n"
         "(COM5,COM6) или auto: порты, где отвечает плата, с приветствием всем сразу.\n"
         "auto посылает приветствие на каждый порт, который пробует, поэтому годится,\n"
         "только если больше никто не слушает последовательные порты.\n";
}

std::string example_port() {
  return "COM5";
}

void prepare_console() {
  send_to_console(std::cout, GetStdHandle(STD_OUTPUT_HANDLE));
  send_to_console(std::cerr, GetStdHandle(STD_ERROR_HANDLE));
}

// The C runtime's wide startup arguments, parsed from the same command line as
// argv but without the trip through the ANSI code page. From msvcrt itself, so
// the program needs no DLL beyond those it already has.
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int expand_wildcards,
                              int* start_info);

std::vector<std::string> arguments(int argc, char** argv) {
  int wide_argc = 0;
  wchar_t** wide_argv = nullptr;
  wchar_t** wide_env = nullptr;
  int start_info = 0;
  if (__wgetmainargs(&wide_argc, &wide_argv, &wide_env, 0, &start_info) != 0 || !wide_argv)
    return {argv + 1, argv + argc};
  std::vector<std::string> args;
  for (int i = 1; i < wide_argc; ++i) args.push_back(win32::narrow(wide_argv[i]));
  return args;
}

// A console is the one terminal a Windows program writes to. _isatty would
// also say yes for NUL and a printer port (any character device), where a
// progress bar has no one to show it to.
bool stderr_is_terminal() {
  return is_console(GetStdHandle(STD_ERROR_HANDLE));
}

bool stdout_is_terminal() {
  return is_console(GetStdHandle(STD_OUTPUT_HANDLE));
}

int stderr_columns() {
  // The window's width, not the buffer's: a console's buffer is often far
  // wider than what shows, and a line that long would wrap on screen.
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

int stderr_rows() {
  // The rows that show, not the buffer's thousands of lines of history.
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
  return info.srWindow.Bottom - info.srWindow.Top + 1;
}

void wipe_lines_above(std::ostream& terminal, std::size_t lines) {
  // What the stream holds goes to the console first, where the lines are.
  terminal.flush();
  const HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(console, &info)) return;
  const SHORT cursor = info.dwCursorPosition.Y;
  const auto top = static_cast<SHORT>(std::max(0L, long{cursor} - static_cast<long>(lines)));
  // From the first line to the cursor's own, which a line end left empty.
  const COORD start{0, top};
  const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(cursor - top + 1);
  DWORD done = 0;
  FillConsoleOutputCharacterW(console, L' ', cells, start, &done);
  FillConsoleOutputAttribute(console, info.wAttributes, cells, start, &done);
  SetConsoleCursorPosition(console, start);
}

namespace {

std::atomic<bool> interrupt_seen{false};
// Set by interrupts_handled; a console close waits for it.
HANDLE handled = nullptr;
// The system ends the process about 5 s after a console close event came,
// whatever its handler is doing; what is not said by then is lost.
constexpr DWORD close_wait_ms = 4000;

// Runs on a thread of its own, which the system starts for each event.
BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      serial::request_stop();
      // A second one goes on to the system's own handler, which ends the
      // process: a program that does not come to its end can still be ended.
      return interrupt_seen.exchange(true) ? FALSE : TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      serial::request_stop();
      interrupt_seen = true;
      // The process ends as soon as this returns, so the program's own
      // thread is given the time to finish its write and say what it has to.
      if (handled) WaitForSingleObject(handled, close_wait_ms);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void catch_interrupts() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  handled = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(&on_console_event, TRUE);
}

bool interrupted() {
  return interrupt_seen.load();
}

void interrupts_handled() {
  if (handled) SetEvent(handled);
}

}  // namespace zapis::cli
