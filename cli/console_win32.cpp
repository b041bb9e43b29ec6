#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <io.h>

#include <cstdio>
#include <iostream>
#include <streambuf>
#include <string>

#include "base/text_win32.h"
#include "cli/console.h"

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

bool stderr_is_terminal() {
  return ::_isatty(::_fileno(stderr)) != 0;
}

}  // namespace zapis::cli
