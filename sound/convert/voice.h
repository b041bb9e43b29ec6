// The voice preparation: speech made ready for the board's small horn and
// wall speakers, at the board's rate, between the resampler and the 8-bit
// writer. Three stages, each chosen to stay clean first and loud second:
//
// - the band of the horns: a high-pass at voice_highpass_hz, 24 dB an
//   octave (two Butterworth sections), as the horns give nothing below it
//   and what lies there (a man's voice has most of its energy there) only
//   takes headroom from the speech; a low-pass at 6 kHz, 24 dB an octave,
//   for the same reason at the top; +4 dB around 2 kHz, where speech is
//   understood; and two all-pass sections at 300 Hz that make a voice's
//   pulses less lopsided, lowering its peaks by a dB or two unheard;
// - a gentle compression of the speech's dynamics: an RMS detector of
//   15 ms, a ratio of 2.5:1 above a soft knee 10 dB wide, 10 ms to act and
//   250 ms to let go, so that the gain neither follows single waves (a steady
//   tone passes with one constant gain, undistorted) nor pumps between
//   syllables; its threshold sits at a fixed place relative to the speech's
//   own loudness, so a quiet recording and a loud one are treated alike;
// - a make-up gain towards voice_target_lufs, held back so that the limiter
//   never has to take more than voice_most_limiting_db from the peaks of all
//   but the loudest hundredth of the speech (10 ms windows), and a
//   look-ahead limiter (2 ms, released over 60 ms) that bounds the true peak, the peak between the
//   samples as a 4x oversampled reading finds it (ITU-R BS.1770), at voice_ceiling_dbtp less a
//   margin for the 8-bit rounding and its dither.
//
// Digital silence goes through as exact zeros: where the input has been
// exactly 0 for voice_settle (the filters' ringing has died away by then),
// the output is 0 too, so a pause stays silent on the board.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "sound/convert/resample.h"

namespace zapis::sound {

inline constexpr double voice_highpass_hz = 200.0;
inline constexpr double voice_target_lufs = -10.0;
inline constexpr double voice_most_limiting_db = 10.0;
// The ceiling the board's samples keep, and the one the limiter aims at: the
// 8-bit rounding with its dither can move a peak by up to 1.5 steps.
inline constexpr double voice_ceiling_dbtp = -1.0;
inline constexpr double voice_limiter_ceiling_dbtp = -1.4;
inline constexpr std::chrono::milliseconds voice_settle{20};

// The first look: the loudness of the high-passed input, for the gain that
// brings it to the compressor's working level.
class VoiceProbe final : public SampleSink {
 public:
  VoiceProbe();
  ~VoiceProbe() override;
  void take(std::span<const float> samples) override;
  // The gain before the compressor, linear; 0 when the input holds no
  // sound to measure.
  float pre_gain() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The second look, through the high-pass and the compressor: how loud the
// compressed speech is and how high its peaks stand, for the make-up gain.
// With `keep`, it also hands `keep` what the high-pass and the compressor
// made of the input, and keeps each sample's silence mark: a writing from
// them (VoiceChain's second form) spares running the two again.
class VoiceAnalysis final : public SampleSink {
 public:
  explicit VoiceAnalysis(float pre_gain, SampleSink* keep = nullptr);
  ~VoiceAnalysis() override;
  void take(std::span<const float> samples) override;
  // The make-up gain before the limiter, linear.
  float makeup() const;
  // Whether each sample taken lay in digital silence, in order; with `keep`
  // only.
  const std::vector<bool>& silence() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The whole preparation in front of `out`: as many samples come out as go in,
// in the same places (the look-ahead is taken back out), once finish() has
// been called at the end. `trim` scales what the limiter gives, for a
// conversion that has to come down a little to keep its ceiling.
class VoiceChain final : public SampleSink {
 public:
  VoiceChain(SampleSink& out, float pre_gain, float makeup, float trim);
  // The chain after the compressor: takes what a VoiceAnalysis handed its
  // `keep`, with that analysis's silence marks (which must outlive it).
  VoiceChain(SampleSink& out, const std::vector<bool>& silence, float makeup, float trim);
  ~VoiceChain() override;
  void take(std::span<const float> samples) override;
  void finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zapis::sound
