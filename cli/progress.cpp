#include "cli/progress.h"

#include <algorithm>
#include <cstdio>

#include "base/numbers.h"

namespace zapis::cli {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int default_columns = 80;
constexpr int default_rows = 24;
constexpr int widest_bar = 30;
constexpr int narrowest_bar = 10;

std::string format(const char* fmt, auto... values) {
  char text[64];
  std::snprintf(text, sizeof text, fmt, values...);
  return text;
}

std::string bar_of(int percent, int width) {
  const auto filled = static_cast<std::size_t>(percent * width / 100);
  std::string bar;
  bar.reserve(static_cast<std::size_t>(width) + 2);
  bar += '[';
  bar.append(filled, '#');
  bar.append(static_cast<std::size_t>(width) - filled, '.');
  bar += ']';
  return bar;
}

// Columns, not bytes: the Cyrillic letters take two bytes each.
int width_of(const std::string& utf8) {
  return static_cast<int>(
      std::count_if(utf8.begin(), utf8.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// `text` cut to what shows in `columns` columns less the last.
std::string fitted(const std::string& text, int columns) {
  int left = columns - 1;
  for (std::size_t i = 0; i < text.size(); ++i)
    if ((text[i] & 0xC0) != 0x80 && left-- <= 0) return text.substr(0, i);
  return text;
}

constexpr const char* text_connecting = "подключение…";
constexpr const char* text_rest = "и ещё ";
constexpr const char* text_failed = " с ошибкой";

}  // namespace

std::string progress_text(std::uint64_t sent, std::uint64_t total, double rate, int columns) {
  const int room = (columns > 0 ? columns : default_columns) - 1;
  const int percent = total ? static_cast<int>(sent * 100 / total) : 100;
  const std::string pct = format(" %3d%%", percent);
  const std::string blocks = format("  %llu/%llu блоков", static_cast<unsigned long long>(sent),
                                    static_cast<unsigned long long>(total));
  std::string speed, left;
  if (rate > 0) {
    speed = format("  %.1f КиБ/с", rate * 512 / 1024);
    std::replace(speed.begin(), speed.end(), '.', ',');
    const auto secs = static_cast<long long>(static_cast<double>(total - sent) / rate);
    left = format("  осталось %lld:%02lld", secs / 60, secs % 60);
  }
  // The parts in the order they are given up when the line is too narrow.
  for (const std::string& tail : {blocks + speed + left, blocks + speed, blocks, std::string{}}) {
    const int fixed = width_of(pct) + width_of(tail) + 2;  // the brackets
    if (room - fixed >= narrowest_bar)
      return bar_of(percent, std::min(widest_bar, room - fixed)) + pct + tail;
  }
  const int width = room - static_cast<int>(pct.size()) - 2;
  if (width >= 1) return bar_of(percent, width) + pct;
  const auto keep = std::min(pct.size(), static_cast<std::size_t>(std::max(room, 0)));
  return pct.substr(pct.size() - keep);
}

std::string play_progress_text(std::uint64_t heard, std::uint64_t total, unsigned rate,
                               int columns) {
  const int room = (columns > 0 ? columns : default_columns) - 1;
  const int percent = total ? static_cast<int>(std::min(heard, total) * 100 / total) : 100;
  const std::string pct = format(" %3d%%", percent);
  const auto clock = [rate](std::uint64_t samples) {
    const auto secs = static_cast<long long>(rate ? samples / rate : 0);
    return format("%lld:%02lld", secs / 60, secs % 60);
  };
  const std::string times = "  " + clock(std::min(heard, total)) + " / " + clock(total);
  for (const std::string& tail : {times, std::string{}}) {
    const int fixed = width_of(pct) + width_of(tail) + 2;
    if (room - fixed >= narrowest_bar)
      return bar_of(percent, std::min(widest_bar, room - fixed)) + pct + tail;
  }
  const int width = room - static_cast<int>(pct.size()) - 2;
  if (width >= 1) return bar_of(percent, width) + pct;
  const auto keep = std::min(pct.size(), static_cast<std::size_t>(std::max(room, 0)));
  return pct.substr(pct.size() - keep);
}

std::vector<std::string> several_progress_lines(const std::vector<BoardProgress>& boards, int rows,
                                                int columns) {
  using State = BoardProgress::State;
  if (rows <= 0) rows = default_rows;
  if (columns <= 0) columns = default_columns;
  std::vector<const BoardProgress*> running;
  for (const BoardProgress& b : boards)
    if (b.state == State::connecting || b.state == State::writing) running.push_back(&b);
  // A row for the latest log line above the lines, and the cursor's row below them.
  const auto room = static_cast<std::size_t>(std::max(rows - 2, 1));
  const std::size_t drawn = running.size() <= room ? running.size() : room - 1;
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < drawn; ++i) {
    const BoardProgress& b = *running[i];
    const std::string name = b.port + " ";
    const int left = std::max(columns - width_of(name), narrowest_bar);
    // A port named by a long path leaves the bar too little room: the line
    // is cut rather than let wrap, which would leave a row behind at each
    // redraw.
    lines.push_back(
        fitted(name + (b.state == State::connecting ? fitted(text_connecting, left)
                                                    : progress_text(b.sent, b.total, b.rate, left)),
               columns));
  }
  if (drawn == running.size()) return lines;
  const std::uint64_t going = running.size() - drawn;
  std::uint64_t written = 0, failed = 0;
  for (const BoardProgress& b : boards) {
    if (b.state == State::written) ++written;
    if (b.state == State::failed) ++failed;
  }
  const std::uint64_t rest = going + written + failed;
  std::string line = text_rest + std::to_string(rest) + " " +
                     std::string(agreeing(rest, "плата", "платы", "плат")) + ": ";
  if (written > 0)
    line += std::to_string(written) + " " +
            std::string(agreeing(written, "записана", "записаны", "записаны")) + ", ";
  if (failed > 0) line += std::to_string(failed) + text_failed + ", ";
  line += std::to_string(going) + " " + std::string(agreeing(going, "идёт", "идут", "идут"));
  lines.push_back(fitted(line, columns));
  return lines;
}

ProgressBar::ProgressBar(std::ostream& err, std::function<int()> columns)
    : err_(err), columns_(std::move(columns)) {}

ProgressBar::~ProgressBar() {
  clear();
}

int ProgressBar::columns() const {
  const int c = columns_ ? columns_() : 0;
  return c > 0 ? c : default_columns;
}

void ProgressBar::blocks_done(std::uint64_t sent, std::uint64_t total) {
  const auto now = Clock::now();
  if (sent == 1) started_ = now;
  sent_ = sent;
  total_ = total;
  // A tenth of a second between redraws is smooth enough, and keeps the
  // terminal from slowing the upload.
  if (sent != total && started_drawing_ && now - last_ < std::chrono::milliseconds{100}) return;
  last_ = now;
  const double secs = std::chrono::duration<double>(now - started_).count();
  rate_ = sent > 1 && secs > 0 ? static_cast<double>(sent - 1) / secs : 0;
  started_drawing_ = true;
  draw();
}

void ProgressBar::draw() {
  const int width = columns();
  const std::string text = progress_text(sent_, total_, rate_, width);
  // Over the old bar from its start; spaces wipe what a longer one left, but
  // never past the line's end, even when the terminal has become narrower.
  const std::size_t wipe = std::min(shown_, static_cast<std::size_t>(width - 1));
  std::string line = "\r" + text;
  if (wipe > text.size()) line += std::string(wipe - text.size(), ' ') + "\r" + text;
  err_ << line << std::flush;
  shown_ = text.size();
}

void ProgressBar::clear() {
  if (shown_ == 0) return;
  const std::size_t wipe = std::min(shown_, static_cast<std::size_t>(columns() - 1));
  err_ << '\r' << std::string(wipe, ' ') << '\r' << std::flush;
  shown_ = 0;
}

void ProgressBar::redraw() {
  // Once every block is in, the next line ends the upload: no bar after it.
  if (started_drawing_ && sent_ < total_) draw();
}

}  // namespace zapis::cli
