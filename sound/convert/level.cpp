/*
 * Measures 8-bit board samples: each byte is centred on 128, scaled to -1..1 and fed to a mono
 * libebur128 meter at 32000 Hz for integrated loudness and true peak, while runs of equal bytes at
 * 0 or 255 are counted as clipping. board_file_level checks a file with the WAV walk and streams
 * its whole blocks through a LevelMeter. level_text turns the resulting Level into the text shown
 * for a sound.
 */
#include "sound/convert/level.h"

#include <ebur128.h>

#include <array>
#include <cmath>
#include <limits>

#include "base/numbers.h"
#include "sound/file_io.h"
#include "sound/sound_files.h"
#include "sound/wav.h"

namespace zapis::sound {
namespace {

constexpr const char* text_lufs = " LUFS";
constexpr const char* text_below_gate = "тише -70 LUFS";
constexpr const char* text_peak = ", пик ";
constexpr const char* text_peak_alone = "пик ";
constexpr const char* text_dbtp = " дБTP";
constexpr const char* text_silence = "тишина";

constexpr double minus_infinity = -std::numeric_limits<double>::infinity();

}  // namespace

struct LevelMeter::State {
  ebur128_state* meter = nullptr;
  std::array<float, 4096> chunk{};
  // The run state carries over between take calls, so a clipped run split across two chunks is
  // still counted once; starting at mid-scale keeps the first bytes from counting as clipped.
  std::uint8_t run_value = 128;
  std::uint64_t run = 0;
  std::uint64_t clipped_runs = 0;
  bool any = false;
  std::uint64_t count = 0;
};

LevelMeter::LevelMeter() : state_(std::make_unique<State>()) {
  // The histogram keeps the memory flat for the longest sound.
  state_->meter =
      ebur128_init(1, 32000, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_HISTOGRAM);
}

LevelMeter::~LevelMeter() {
  if (state_->meter) ebur128_destroy(&state_->meter);
}

void LevelMeter::take(std::span<const std::uint8_t> samples) {
  State& s = *state_;
  while (!samples.empty()) {
    const std::size_t n = std::min(samples.size(), s.chunk.size());
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t b = samples[i];
      // For example, byte 0 gives -1.0, 128 gives 0 and 255 gives 0.9921875.
      s.chunk[i] = (static_cast<float>(b) - 128.0f) / 128.0f;
      // A run at an end of the scale is counted once, when it grows long
      // enough.
      if (b == s.run_value) {
        ++s.run;
      } else {
        s.run_value = b;
        s.run = 1;
      }
      if ((b == 0 || b == 255) && s.run == clipped_run_length) ++s.clipped_runs;
    }
    // With no meter (init failed), only the clipped runs and the count are kept.
    if (s.meter) ebur128_add_frames_float(s.meter, s.chunk.data(), n);
    s.any = true;
    s.count += n;
    samples = samples.subspan(n);
  }
}

Level LevelMeter::level() const {
  Level l;
  l.loudness = minus_infinity;
  l.true_peak = minus_infinity;
  l.clipped_runs = state_->clipped_runs;
  // One 400 ms block, EBU R128's shortest.
  l.too_short = state_->count < board_rate * 4 / 10;
  // With no meter or no samples, loudness and peak stay -inf, which level_text shows as silence.
  if (!state_->meter || !state_->any) return l;
  double loudness = 0;
  if (ebur128_loudness_global(state_->meter, &loudness) == EBUR128_SUCCESS &&
      std::isfinite(loudness))
    l.loudness = loudness;
  double peak = 0;
  // A peak of 0 (all mid-scale) leaves -inf; a peak of 0.5 gives about -6.0 dBTP.
  if (ebur128_true_peak(state_->meter, 0, &peak) == EBUR128_SUCCESS && peak > 0)
    l.true_peak = 20 * std::log10(peak);
  return l;
}

std::optional<Level> board_file_level(const std::filesystem::path& path) {
  const file_io::Opened opened = file_io::open_for_reading(path);
  if (opened.file == file_io::no_file) return std::nullopt;
  struct Closer {
    file_io::Handle file;
    ~Closer() { file_io::close(file); }
  } closer{opened.file};
  FileSource source(opened.file);
  const WavInfo info = inspect_wav(source);
  if (info.verdict != Verdict::ok || info.blocks == 0) return std::nullopt;
  LevelMeter meter;
  std::array<std::uint8_t, 65536> buffer{};
  // Only whole blocks are measured: a partial block at the end is left out, and a short read ends
  // the loop with the level of what was read.
  for (std::uint64_t left = info.blocks * block_size; left > 0;) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
    const std::size_t n = file_io::read(opened.file, std::span(buffer.data(), want));
    if (n == 0) break;
    meter.take(std::span(buffer.data(), n));
    left -= n;
  }
  return meter.level();
}

std::string level_text(const Level& level) {
  if (!std::isfinite(level.true_peak)) return text_silence;
  // A short sound that still got a finite loudness falls through to the full text.
  if (level.too_short && !std::isfinite(level.loudness))
    return text_peak_alone + decimal(level.true_peak, 1) + text_dbtp;
  const std::string loudness =
      std::isfinite(level.loudness) ? decimal(level.loudness, 1) + text_lufs : text_below_gate;
  return loudness + text_peak + decimal(level.true_peak, 1) + text_dbtp;
}

}  // namespace zapis::sound
