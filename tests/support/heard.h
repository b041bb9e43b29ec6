// What was heard, compared with what was played: the envelopes of two
// 8-bit sounds at 32000 Hz laid where they fit best, for the playback tests
// of both builds (tests/support/sound_server.h records what the Linux ones
// hear; the Windows ones read the same recording through Wine).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <numbers>
#include <span>
#include <utility>
#include <vector>

namespace zapis::test {

// A sound's loudness in windows of 10 ms: the RMS of each window's samples
// about the 8-bit midpoint.
inline std::vector<double> envelope(std::span<const std::uint8_t> samples) {
  constexpr std::size_t window = 320;
  std::vector<double> env;
  for (std::size_t at = 0; at + window <= samples.size(); at += window) {
    double sum = 0;
    for (std::size_t i = at; i < at + window; ++i) {
      const double d = static_cast<double>(samples[i]) - 128.0;
      sum += d * d;
    }
    env.push_back(std::sqrt(sum / window));
  }
  return env;
}

// How what was heard matches a sound: its envelope laid where it fits the
// recording best.
struct Heard {
  double correlation = 0;   // of the two envelopes where they fit best, -1 to 1
  double level = 0;         // the heard envelope's mean over the sound's own there
  double loud_seconds = 0;  // from the first to the last window of the recording above 3
};

inline Heard compare_heard(std::span<const std::uint8_t> expected,
                           std::span<const std::uint8_t> heard) {
  const std::vector<double> e = envelope(expected), h = envelope(heard);
  Heard result;
  const auto loud = [](double v) { return v > 3.0; };
  const auto first = std::find_if(h.begin(), h.end(), loud);
  const auto last = std::find_if(h.rbegin(), h.rend(), loud);
  if (first != h.end())
    result.loud_seconds = static_cast<double>(std::distance(first, last.base())) / 100.0;
  if (e.empty() || h.size() < e.size()) return result;
  double best = -2;
  for (std::size_t off = 0; off + e.size() <= h.size(); ++off) {
    double se = 0, sh = 0, see = 0, shh = 0, seh = 0;
    for (std::size_t i = 0; i < e.size(); ++i) {
      const double a = e[i], b = h[off + i];
      se += a;
      sh += b;
      see += a * a;
      shh += b * b;
      seh += a * b;
    }
    const double n = static_cast<double>(e.size());
    const double cov = seh - se * sh / n;
    const double var = std::sqrt((see - se * se / n) * (shh - sh * sh / n));
    const double c = var > 0 ? cov / var : 0;
    if (c > best) {
      best = c;
      result.correlation = c;
      result.level = se > 0 ? sh / se : 0;
    }
  }
  return result;
}

// Tone bursts of the given amplitudes (0 to 127 about the midpoint), each
// `ms` long, 8-bit unsigned mono at 32000 Hz: an envelope no other sound has.
inline std::vector<std::uint8_t> bursts(const std::vector<std::pair<int, int>>& amp_ms) {
  std::vector<std::uint8_t> s;
  std::size_t n = 0;
  for (const auto& [amp, ms] : amp_ms)
    for (int i = 0; i < ms * 32; ++i, ++n)
      s.push_back(static_cast<std::uint8_t>(std::lround(
          128.0 +
          amp * std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(n) / 32000.0))));
  return s;
}

}  // namespace zapis::test
