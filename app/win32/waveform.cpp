/*
 * Draws a sound's waveform strip with GDI: the whole strip is filled in the frame's colour and its
 * inside in white, then the shaded silent ends, the silence line and one bar per column go on top.
 * Each fill goes through Brush, which skips empty or inverted spans, so spans that clamp to
 * nothing need no checks of their own.
 */
#include "app/win32/waveform.h"

#include <algorithm>
#include <cstddef>

namespace zapis::win32 {
namespace {

// The colours of the Linux window's strip, so both read alike.
constexpr COLORREF strip_back = RGB(255, 255, 255);
constexpr COLORREF strip_frame = RGB(150, 150, 150);
constexpr COLORREF silence_shade = RGB(218, 218, 218);
constexpr COLORREF silence_line = RGB(190, 190, 190);
constexpr COLORREF wave_colour = RGB(31, 90, 160);
constexpr COLORREF clipped_colour = RGB(210, 20, 20);

// A brush for one drawing, deleted with it.
class Brush {
 public:
  explicit Brush(COLORREF colour) : brush_(CreateSolidBrush(colour)) {}
  ~Brush() {
    if (brush_) DeleteObject(brush_);
  }
  Brush(const Brush&) = delete;
  Brush& operator=(const Brush&) = delete;
  void fill(HDC dc, int x, int y, int w, int h) const {
    if (!brush_ || w <= 0 || h <= 0) return;
    const RECT r{x, y, x + w, y + h};
    FillRect(dc, &r, brush_);
  }

 private:
  HBRUSH brush_;
};

}  // namespace

void draw_waveform(HDC dc, const RECT& strip, const sound::Waveform& wave, int edge) {
  const int w = strip.right - strip.left;
  const int h = strip.bottom - strip.top;
  // No room for an inside: at least one column and three rows must remain within the frame.
  if (w <= 2 * edge || h <= 2 * edge + 2) return;
  const Brush back(strip_back), frame(strip_frame), shade(silence_shade), line(silence_line),
      bar(wave_colour), clipped(clipped_colour);
  const int x0 = strip.left;
  frame.fill(dc, x0, strip.top, w, h);
  back.fill(dc, x0 + edge, strip.top + edge, w - 2 * edge, h - 2 * edge);
  const int top = strip.top + edge;
  const int rows = h - 2 * edge;
  // Level 255 maps to the top row and 0 to the bottom one: with 42 rows, 0 gives top + 41.
  const auto row_of = [&](int v) { return top + (255 - v) * (rows - 1) / 255; };
  // The columns inside the frame; those under it stay the frame's.
  const auto at_most = [](std::size_t n, int limit) {
    return static_cast<int>(std::min(n, static_cast<std::size_t>(std::max(limit, 0))));
  };
  const int columns = at_most(wave.columns.size(), w);
  const int first = edge;
  // Columns under the left and right frame, and any past the wave's own, are not drawn.
  const int end = std::min(columns, w - edge);
  if (columns > 0) {
    const int lead = at_most(wave.silent_start_columns, columns);
    const int tail = at_most(wave.silent_end_columns, columns);
    shade.fill(dc, x0 + first, top, std::min(lead, end) - first, rows);
    const int from = std::max(columns - tail, first);
    shade.fill(dc, x0 + from, top, end - from, rows);
  }
  line.fill(dc, x0 + edge, row_of(sound::silence_level), w - 2 * edge, edge);
  // Clip marks are an eighth of the inside's height, at least 2 rows: 40 rows give 5.
  const int mark = std::max(2, rows / 8);
  for (int x = first; x < end; ++x) {
    const sound::WaveColumn& c = wave.columns[static_cast<std::size_t>(x)];
    const int y0 = row_of(c.high);
    const int y1 = row_of(c.low);
    (c.clipped ? clipped : bar).fill(dc, x0 + x, y0, 1, y1 - y0 + 1);
    if (c.clipped) {
      clipped.fill(dc, x0 + x, top, 1, mark);
      clipped.fill(dc, x0 + x, top + rows - mark, 1, mark);
    }
  }
}

}  // namespace zapis::win32
