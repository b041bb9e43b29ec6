// A converted sound judged as the board takes it, for the conversion tests of
// both builds: the canonical header, whole blocks, and how strong a tone is
// at a given frequency.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>
#include <vector>

#include "sound/wav.h"

namespace zapis::test {

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The converted file, judged as an upload would judge it, and its samples.
struct BoardSound {
  std::vector<std::uint8_t> bytes;
  sound::WavInfo info;
  std::vector<std::uint8_t> samples;
};

inline BoardSound read_board_sound(const std::filesystem::path& p) {
  BoardSound o;
  o.bytes = read_bytes(p);
  sound::MemorySource source(o.bytes);
  o.info = sound::inspect_wav(source);
  if (o.bytes.size() >= 44 && o.info.verdict == sound::Verdict::ok)
    o.samples.assign(o.bytes.begin() + 44,
                     o.bytes.begin() + 44 + static_cast<std::ptrdiff_t>(o.info.data_bytes));
  return o;
}

// The canonical header: RIFF, a 16-byte fmt chunk, data, nothing else.
inline void expect_canonical(const BoardSound& o) {
  ASSERT_GE(o.bytes.size(), 44u);
  const std::string ids(o.bytes.begin(), o.bytes.begin() + 44);
  EXPECT_EQ(ids.substr(0, 4), "RIFF");
  EXPECT_EQ(ids.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(o.bytes[16], 16);
  EXPECT_EQ(ids.substr(36, 4), "data");
  EXPECT_EQ(o.info.verdict, sound::Verdict::ok);
  EXPECT_EQ(o.info.data_bytes % 512, 0u);
  EXPECT_EQ(o.bytes.size(), 44 + o.info.data_bytes);
}

// The power of `hz` in 8-bit samples at 32000 Hz (Goertzel, Hann window),
// relative to full scale.
inline double power_db(const std::vector<std::uint8_t>& samples, double hz, std::size_t from = 0,
                       std::size_t count = 16000) {
  from = std::min(from, samples.size());
  count = std::min(count, samples.size() - from);
  const double w = 2 * std::numbers::pi * hz / 32000;
  double s1 = 0, s2 = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const double hann = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) /
                                             static_cast<double>(count));
    const double x = (samples[from + i] - 128.0) / 128.0 * hann;
    const double s = x + 2 * std::cos(w) * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
  const auto n = static_cast<double>(std::max<std::size_t>(count, 1));
  return 10 * std::log10(power / (n * n) + 1e-30);
}

// The tone stands out where it was put: 30 dB above a third and an octave
// either side of it.
inline void expect_tone_at(const std::vector<std::uint8_t>& samples, double hz,
                           std::size_t from = 1600) {
  const double tone = power_db(samples, hz, from);
  for (const double other : {hz * 0.8, hz * 1.25, hz / 2, hz * 2})
    EXPECT_GT(tone, power_db(samples, other, from) + 30) << other << " Hz beside " << hz << " Hz";
}

// The largest distance from silence, in 8-bit steps.
inline int peak_steps(const std::vector<std::uint8_t>& samples) {
  int peak = 0;
  for (const std::uint8_t s : samples) peak = std::max(peak, std::abs(s - 128));
  return peak;
}

}  // namespace zapis::test
