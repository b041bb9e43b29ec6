/*
 * Sums up 8-bit samples, fed in pieces of any size, into one low/high pair per column of a strip,
 * plus clipped runs and the silent stretches at both ends. add cuts each piece at column
 * boundaries and hands each part to add_to_column, which widens the column's range, tracks runs at
 * the rails through follow_rails and end_rail_run, and moves the first and last loud positions.
 * finish closes any open run, spreads a short sound over the whole strip and counts the silent
 * columns. at_, column_ and the rail run carry over from one piece to the next.
 */
#include "sound/waveform.h"

#include <algorithm>

namespace zapis::sound {
namespace {

constexpr std::uint8_t rail_low = 0;
constexpr std::uint8_t rail_high = 255;

// The bounds are worked in int, so with 128 and 2 the silent samples are 126 to 130.
bool is_silent(std::uint8_t v) {
  return v >= silence_level - silence_margin && v <= silence_level + silence_margin;
}

}  // namespace

// A sound with fewer samples than the strip sums one column per sample; finish widens it later.
WaveformBuilder::WaveformBuilder(std::uint64_t samples, std::size_t width)
    : width_(width), summed_(static_cast<std::size_t>(std::min<std::uint64_t>(samples, width))) {
  wave_.samples = samples;
  wave_.columns.assign(summed_, WaveColumn{});
}

// Column ends come from integer division: 10 samples over 4 columns end at 2, 5, 7 and 10.
std::uint64_t WaveformBuilder::column_end(std::size_t column) const {
  return (column + 1) * wave_.samples / summed_;
}

void WaveformBuilder::add(std::span<const std::uint8_t> piece) {
  // With no samples or no columns, nothing is summed and every column stays at silence.
  if (summed_ == 0 || at_ >= wave_.samples) return;
  piece = piece.first(
      static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), wave_.samples - at_)));
  // Piece by piece within one column, so each part's lowest and highest
  // come from one tight loop the compiler can vectorise: 33 MB of the
  // longest sound take a few milliseconds.
  while (!piece.empty()) {
    const auto part = piece.first(
        static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), column_end(column_) - at_)));
    add_to_column(part, column_);
    at_ += part.size();
    piece = piece.subspan(part.size());
    if (at_ == column_end(column_)) {
      ++column_;
      column_started_ = false;
    }
  }
}

void WaveformBuilder::add_to_column(std::span<const std::uint8_t> part, std::size_t column) {
  // Each limit starts at the opposite rail, so the part's first sample sets both.
  std::uint8_t lo = rail_high;
  std::uint8_t hi = rail_low;
  for (const std::uint8_t v : part) {
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  WaveColumn& c = wave_.columns[column];
  // column_started_ is reset whenever column_ moves on, so a new column takes the part's range
  // instead of merging with the silent default.
  if (!column_started_) {
    c.low = lo;
    c.high = hi;
    column_started_ = true;
  } else {
    c.low = std::min(c.low, lo);
    c.high = std::max(c.high, hi);
  }
  // Only a part that reaches a rail can hold a clipped run.
  if (lo == rail_low || hi == rail_high)
    follow_rails(part);
  else
    end_rail_run();
  // Silence is one unbroken range, so a part whose lowest and highest samples are both silent
  // holds nothing loud.
  if (is_silent(lo) && is_silent(hi)) return;
  if (!heard_) {
    const auto loud = std::find_if_not(part.begin(), part.end(), is_silent);
    // at_ still marks the part's first sample here, because add advances it only after this call
    // returns.
    first_loud_ = at_ + static_cast<std::uint64_t>(loud - part.begin());
    heard_ = true;
  }
  const auto last = std::find_if_not(part.rbegin(), part.rend(), is_silent);
  loud_end_ = at_ + static_cast<std::uint64_t>(part.rend() - last);
}

void WaveformBuilder::follow_rails(std::span<const std::uint8_t> part) {
  for (std::size_t i = 0; i < part.size(); ++i) {
    const std::uint8_t v = part[i];
    if (v != rail_low && v != rail_high) {
      end_rail_run();
      continue;
    }
    // A run goes on across parts and pieces, since rail_length_ and rail_value_ outlive the call;
    // a switch from 0 to 255 starts a new run.
    if (rail_length_ > 0 && v == rail_value_) {
      ++rail_length_;
      continue;
    }
    end_rail_run();
    rail_start_ = at_ + i;
    rail_length_ = 1;
    rail_value_ = v;
  }
}

void WaveformBuilder::end_rail_run() {
  // Runs are recorded only as they end, so clipped stays in order and never overlaps.
  if (rail_length_ >= clipped_run_length) {
    const SampleRun run{rail_start_, rail_start_ + rail_length_};
    wave_.clipped.push_back(run);
    mark_clipped(run);
  }
  rail_length_ = 0;
}

void WaveformBuilder::mark_clipped(const SampleRun& run) {
  // Sample i lies under the last column whose first sample is at most i.
  const auto column_of = [&](std::uint64_t i) {
    // With 10 samples and 4 columns the columns start at 0, 2, 5 and 7; sample 4 gives (5 * 4 - 1)
    // / 10 = 1.
    return static_cast<std::size_t>(((i + 1) * summed_ - 1) / wave_.samples);
  };
  for (std::size_t c = column_of(run.first); c <= column_of(run.end - 1); ++c)
    wave_.columns[c].clipped = true;
}

Waveform WaveformBuilder::finish() {
  // A run that reaches the last sample has had nothing to end it until now.
  end_rail_run();
  Waveform w = std::move(wave_);
  const std::uint64_t n = w.samples;
  w.silent_start = heard_ ? first_loud_ : n;
  w.silent_end = heard_ ? n - loud_end_ : n;
  if (n == 0) return w;
  // A sound shorter than the strip: each column shows the sample under it.
  if (summed_ < width_) {
    std::vector<WaveColumn> wide(width_);
    // With 3 samples over 6 columns, x maps to columns 0, 0, 1, 1, 2, 2.
    for (std::size_t x = 0; x < width_; ++x) wide[x] = w.columns[x * summed_ / width_];
    w.columns = std::move(wide);
  }
  const std::size_t width = w.columns.size();
  const auto first_sample = [&](std::size_t x) { return x * n / width; };
  const auto last_sample = [&](std::size_t x) {
    // In a widened strip each column shows a single sample, so its first and last samples are one
    // and the same.
    return summed_ < width_ ? first_sample(x) : (x + 1) * n / width - 1;
  };
  while (w.silent_start_columns < width && last_sample(w.silent_start_columns) < w.silent_start)
    ++w.silent_start_columns;
  // The end is counted from the right: a column joins it only if its first sample already lies in
  // the silent tail.
  while (w.silent_end_columns < width &&
         first_sample(width - 1 - w.silent_end_columns) >= n - w.silent_end)
    ++w.silent_end_columns;
  return w;
}

Waveform summarize_waveform(std::span<const std::uint8_t> samples, std::size_t width) {
  WaveformBuilder b(samples.size(), width);
  b.add(samples);
  return b.finish();
}

}  // namespace zapis::sound
