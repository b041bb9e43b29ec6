// zapis-cli: the scan, connect and upload procedures from a terminal. The log
// lines go to `out` exactly as the window shows them (UTF-8, one a line);
// reasons, the progress bar and the trace go to `err`.
#pragma once

#include <functional>
#include <ostream>
#include <span>
#include <string>

namespace zapis::cli {

inline constexpr int exit_ok = 0;
inline constexpr int exit_failed = 1;
inline constexpr int exit_usage = 2;
inline constexpr int exit_interrupted = 130;  // as a shell reports a Ctrl-C

struct Streams {
  std::ostream& out;
  std::ostream& err;
  bool err_is_terminal = false;  // draw the progress bar on err
  // The terminal's width in columns, asked before each redraw of the bar; 0
  // or none: 80.
  std::function<int()> columns = {};
  bool out_is_terminal = false;  // ring the bell after each board of a batch
};

// `args` without the program name. Returns the process's exit status: 0 when
// the command reached its goal ("Подключено", "Записано", a finished scan),
// 1 when it failed, 2 for a usage error (one line on `err` says what is
// wrong), 130 when a stop was requested (serial::request_stop) meanwhile.
// Sound files are judged before a port is opened. After "Подключено" (connect)
// or "Записано" (upload) the end byte is sent before the port is closed.
int run(std::span<const std::string> args, Streams streams);

}  // namespace zapis::cli
