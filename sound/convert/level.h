// The level of a sound as the board plays it: integrated loudness (EBU R128,
// LUFS) and true peak (4x oversampled, dBTP), measured by libebur128 on the
// 8-bit samples themselves, and the runs of samples held at the ends of the
// scale that tell a clipped sound. The same figures for a sound just converted
// and for a board file found in a folder. Portable.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "sound/waveform.h"

namespace zapis::sound {

struct Level {
  // Integrated loudness, gated as EBU R128 gates it; -inf when nothing lies
  // above the absolute gate (-70 LUFS): silence or next to it.
  double loudness = 0;
  // The true peak, dBTP; -inf for samples all at mid-scale.
  double true_peak = 0;
  // Runs of clipped_run_length (waveform.h) or more samples at 0 or 255.
  std::uint64_t clipped_runs = 0;
  // Shorter than the 0.4 s a loudness reading needs: no loudness, only the
  // peak.
  bool too_short = false;
};

// Takes 8-bit board samples in order, in chunks of any size, and gives their
// level. Memory stays the same whatever the sound's length.
class LevelMeter {
 public:
  LevelMeter();
  ~LevelMeter();
  LevelMeter(const LevelMeter&) = delete;
  LevelMeter& operator=(const LevelMeter&) = delete;

  void take(std::span<const std::uint8_t> samples);
  Level level() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The level of a board file at `path` (one the board can play, judged by the
// WAV walk): the data of its whole blocks, as an upload sends them. Nothing
// when the file cannot be opened, is no board file or has no whole block.
std::optional<Level> board_file_level(const std::filesystem::path& path);

// "-15,8 LUFS, пик -1,0 дБTP"; "тише -70 LUFS, пик -52,3 дБTP" for a sound
// under the gate; "пик -1,0 дБTP" for one too short for a loudness;
// "тишина" for one all at mid-scale.
std::string level_text(const Level& level);

}  // namespace zapis::sound
