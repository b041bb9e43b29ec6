// The progress bar of an upload on a terminal: one line that fits the
// terminal's width, drawn over itself, and stepped aside for log lines.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "protocol/upload.h"

namespace zapis::cli {

// The bar's text for `columns` columns, at most columns - 1 characters (the
// last column would make some terminals wrap). Narrow terminals lose the
// time left first, then the speed, then the block counts, then bar width.
// `rate` is in blocks a second, 0 when not yet known.
std::string progress_text(std::uint64_t sent, std::uint64_t total, double rate, int columns);

// The line of a sound being played for `columns` columns (at most columns - 1
// characters): a bar, the per cent heard, and the time heard of the whole,
// "[#########...........]  45%  0:05 / 0:12". Narrow terminals lose the
// times first, then bar width. `rate` is in samples a second.
std::string play_progress_text(std::uint64_t heard, std::uint64_t total, unsigned rate,
                               int columns);

// One of several boards loaded at once, as the lines at the foot of the
// terminal show it.
struct BoardProgress {
  enum class State { connecting, writing, written, failed };
  std::string port;  // as the operator named it
  State state = State::connecting;
  std::uint64_t sent = 0, total = 0;  // blocks, while writing
  double rate = 0;                    // blocks a second, 0 when not yet known
};

// The lines drawn for several boards at once on a terminal `rows` by
// `columns` (0: 24 by 80), each at most columns - 1 characters: one a board
// that is still running, "COM5 подключение…" until its first block is in,
// then its port and bar. When more run than fit with a row left for the
// log and one for the cursor, the first of them and one line for all the
// rest, those done included: "и ещё 9 плат: 4 записаны, 5 идут".
std::vector<std::string> several_progress_lines(const std::vector<BoardProgress>& boards, int rows,
                                                int columns);

class ProgressBar final : public protocol::UploadObserver {
 public:
  // `columns` gives the terminal's width at each redraw (0 or empty: 80).
  ProgressBar(std::ostream& err, std::function<int()> columns);
  ~ProgressBar() override;
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void blocks_done(std::uint64_t sent, std::uint64_t total) override;

  // Wipes the bar off its line (before a log line is written); nothing when
  // none is shown.
  void clear();
  // Draws the bar again after a log line, where it stood.
  void redraw();

 private:
  void draw();
  int columns() const;

  std::ostream& err_;
  std::function<int()> columns_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_{};
  std::uint64_t sent_ = 0;
  std::uint64_t total_ = 0;
  double rate_ = 0;
  bool started_drawing_ = false;
  std::size_t shown_ = 0;  // characters of the bar on the line now
};

}  // namespace zapis::cli
