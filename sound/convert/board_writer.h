// The last stage of a conversion: the stretch of the sound to keep, the gain,
// the dither and the 8-bit rounding with its limits, written into a new file
// behind the canonical header and padded to whole blocks, and the level of
// what was written.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "sound/convert/level.h"
#include "sound/convert/resample.h"
#include "sound/file_io.h"
#include "sound/wav.h"

namespace zapis::sound {

// The dither's generator (xorshift64*): our own, so that every platform and
// standard library gives the same file for the same input.
class Noise {
 public:
  // A triangular value from -1 to 1: the sum of two uniform ones.
  float tpdf();

 private:
  std::uint64_t state_ = 0x9E3779B97F4A7C15ULL;
};

// Digital silence stays silent: a run of at least silent_run samples that are
// 0 as they come in (before the gain) is written as mid-scale, 0x80, with no
// dither, so a pause plays with no hiss. A shorter run (a zero crossing that
// happens to land on 0, a quiet passage of a 16-bit sound) is dithered as
// the rest. "0" takes in the resampler's tail around a pause, which dies
// away far below any sample a 16-bit sound has (2^-15) but not to exact
// zeros: under silent_below.
inline constexpr std::uint32_t silent_run = 320;      // 10 ms
inline constexpr float silent_below = 1.0f / 131072;  // 2^-17, -102 dBFS

class BoardWriter final : public SampleSink {
 public:
  // Writes into `file`, open and standing at its start. Of the samples it
  // takes, those from `keep_from` up to (not including) `keep_to`, counted
  // from the first, are kept; `gain` is linear; `dither` adds TPDF dither
  // of one step before the rounding, except in digital silence.
  BoardWriter(file_io::Handle file, float gain, bool dither, std::uint64_t keep_from,
              std::uint64_t keep_to);

  void take(std::span<const float> samples) override;

  // Samples kept so far, those past max_board_samples included (counted,
  // not written, so that a refusal can say how long the sound is).
  std::uint64_t kept() const { return kept_; }
  // The highest magnitude after the gain, before the limits (1 is full scale).
  float peak() const { return peak_; }
  // Samples the gain took past full scale, held at it.
  std::uint64_t clipped() const { return clipped_; }
  // The level of the samples written, the padding included: what the board
  // plays. Once finish() has written them.
  Level level() const { return meter_.level(); }

  // Pads to a whole block, then writes out the rest and the header. Empty
  // when written, else the system's reason. Only for at most
  // max_board_samples kept.
  std::optional<std::string> finish();

 private:
  void quantize(std::span<const float> samples);
  void put(float level);
  void zeros_out(bool dithered);
  void flush();

  file_io::Handle file_;
  float gain_;
  bool dither_;
  std::uint64_t keep_from_, keep_to_;
  std::uint64_t position_ = 0;
  std::uint64_t kept_ = 0;
  float peak_ = 0;
  std::uint64_t clipped_ = 0;
  Noise noise_;
  // Exact zeros not yet written: dithered if a sample follows them before
  // silent_run, at mid-scale otherwise.
  std::uint64_t zeros_ = 0;
  bool in_silence_ = false;
  LevelMeter meter_;
  std::array<std::uint8_t, 65536> buffer_{};
  std::size_t used_ = 0;
  std::size_t metered_ = 0;
  int error_ = 0;
};

}  // namespace zapis::sound
