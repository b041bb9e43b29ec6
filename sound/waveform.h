// A board sound's picture in figures: for a strip of pixel columns, the
// lowest and highest sample under each column, where the sound is clipped,
// and how much silence stands at its start and end. Portable; the windows
// draw it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zapis::sound {

// The board's samples are 8-bit unsigned; this is no sound at all.
inline constexpr std::uint8_t silence_level = 128;
// A sample at most this far from silence_level counts as silence: the
// noise and dither of an 8-bit recording's quiet ends stay within it.
inline constexpr int silence_margin = 2;
// A run of at least this many samples at 0 or at 255 is clipped: one sample
// can touch the rail by right, three in a row mean the top was cut off.
inline constexpr std::size_t clipped_run_length = 3;

struct WaveColumn {
  std::uint8_t low = silence_level;   // the lowest sample under the column
  std::uint8_t high = silence_level;  // the highest
  bool clipped = false;               // part of a clipped run is under it
};

// Samples [first, end) of the sound.
struct SampleRun {
  std::uint64_t first = 0;
  std::uint64_t end = 0;
  friend bool operator==(const SampleRun&, const SampleRun&) = default;
};

struct Waveform {
  std::uint64_t samples = 0;
  // One per pixel column, empty for a sound without samples. Column c
  // covers samples [c * samples / width, (c + 1) * samples / width); when
  // the sound has fewer samples than the strip has columns, each column
  // shows the one sample under it.
  std::vector<WaveColumn> columns;
  std::vector<SampleRun> clipped;  // in order, none overlapping
  // Silent samples at the start and at the end; both are `samples` when
  // the whole sound is silent.
  std::uint64_t silent_start = 0;
  std::uint64_t silent_end = 0;
  // The columns at the start and at the end with nothing but silence under
  // them: where a window shades the strip.
  std::size_t silent_start_columns = 0;
  std::size_t silent_end_columns = 0;
};

// Builds a Waveform from a sound's samples given in pieces of any size, in
// order, so that a long sound is summed up as it is read. The total is
// known from the start (the header says it); samples past it are ignored,
// and missing ones (a file cut short) leave their columns at silence.
class WaveformBuilder {
 public:
  WaveformBuilder(std::uint64_t samples, std::size_t width);
  void add(std::span<const std::uint8_t> piece);
  // The summary; the builder is spent.
  Waveform finish();

 private:
  void add_to_column(std::span<const std::uint8_t> part, std::size_t column);
  void follow_rails(std::span<const std::uint8_t> part);
  void end_rail_run();
  void mark_clipped(const SampleRun& run);
  std::uint64_t column_end(std::size_t column) const;

  Waveform wave_;
  std::size_t width_;     // the strip's columns
  std::size_t summed_;    // the columns summed: width_, or fewer for a short sound
  std::uint64_t at_ = 0;  // samples taken so far
  std::size_t column_ = 0;
  bool column_started_ = false;
  // The run of equal rail samples (0 or 255) that ends at at_, if any.
  std::uint64_t rail_start_ = 0;
  std::uint64_t rail_length_ = 0;
  std::uint8_t rail_value_ = 0;
  // The first and one past the last sample that is not silence.
  std::uint64_t first_loud_ = 0;
  std::uint64_t loud_end_ = 0;
  bool heard_ = false;
};

// All of it at once.
Waveform summarize_waveform(std::span<const std::uint8_t> samples, std::size_t width);

}  // namespace zapis::sound
