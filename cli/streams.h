// Where zapis-cli writes and what it returns: the two streams with what is
// known of the terminal behind them, and the exit statuses.
#pragma once

#include <functional>
#include <ostream>

namespace zapis::cli {

inline constexpr int exit_ok = 0;
inline constexpr int exit_failed = 1;
inline constexpr int exit_usage = 2;
inline constexpr int exit_interrupted = 130;  // as a shell reports a Ctrl-C

// The log lines go to `out` exactly as the window shows them (UTF-8, one a
// line); reasons, the progress bar and the trace go to `err`.
struct Streams {
  std::ostream& out;
  std::ostream& err;
  bool err_is_terminal = false;  // draw the progress bar on err
  // The terminal's width in columns, asked before each redraw of the bar; 0
  // or none: 80.
  std::function<int()> columns = {};
  bool out_is_terminal = false;  // ring the bell after each board of a batch
  // The terminal's height in rows, asked as the columns are; 0 or none: 24.
  std::function<int()> rows = {};
};

}  // namespace zapis::cli
