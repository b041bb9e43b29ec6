// The voice preparation and the level of what the board plays: the true peak
// held on the 8-bit samples whatever comes in, pauses that stay silent,
// the siren's conversion untouched, and the figures checked against
// ffmpeg's own EBU R128 meter.
#include <sndfile.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "protocol/prepare.h"
#include "sound/convert/convert.h"
#include "support.h"
#include "support/board_sound.h"

namespace zapis {
namespace {

namespace fs = std::filesystem;

// Mono float samples written by libsndfile as a float WAV at `rate`.
void write_float_wav(const fs::path& p, int rate, const std::vector<float>& samples) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* f = sf_open(p.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  sf_write_float(f, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(f);
}

std::vector<float> tone(double seconds, double hz, double level_db, int rate = 44100) {
  std::vector<float> s(static_cast<std::size_t>(seconds * rate));
  const double a = std::pow(10, level_db / 20);
  for (std::size_t i = 0; i < s.size(); ++i)
    s[i] =
        static_cast<float>(a * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate));
  return s;
}

std::vector<float> operator+(std::vector<float> a, const std::vector<float>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<float> zeros(double seconds, int rate = 44100) {
  return std::vector<float>(static_cast<std::size_t>(seconds * rate), 0.0f);
}

// ffmpeg's reading of a file: integrated loudness and true peak, from its
// ebur128 filter's summary. NaN when ffmpeg is not there or says nothing.
struct Reading {
  double lufs = NAN;
  double peak = NAN;
};

Reading ffmpeg_reading(const fs::path& file) {
  const std::string command = "ffmpeg -nostats -hide_banner -nostdin -i '" + file.string() +
                              "' -af ebur128=peak=true -f null - 2>&1";
  Reading r;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return r;
  char line[512];
  bool summary = false;
  while (std::fgets(line, sizeof line, p)) {
    const std::string l = line;
    if (l.find("Summary:") != std::string::npos) summary = true;
    if (!summary) continue;
    if (const auto at = l.find(" I:"); at != std::string::npos)
      r.lufs = std::atof(l.c_str() + at + 3);
    if (const auto at = l.find("Peak:"); at != std::string::npos)
      r.peak = std::atof(l.c_str() + at + 5);
  }
  ::pclose(p);
  return r;
}

bool ffmpeg_there() {
  return std::system("ffmpeg -version >/dev/null 2>&1") == 0;
}

class Voice : public testing::Test {
 protected:
  test::TempDir dir;
  const fs::path in = dir / "in.wav";
  const fs::path out = dir / "PPK1.wav";
};

struct Hard {
  const char* name;
  std::function<std::vector<float>()> make;
  friend void PrintTo(const Hard& h, std::ostream* os) { *os << h.name; }
};

class HardSignals : public Voice, public testing::WithParamInterface<Hard> {};

// Whatever comes in, the board's samples stay at or under -1 dBTP: as
// zapis measures them (libebur128 on the 8-bit file) and as ffmpeg does.
TEST_P(HardSignals, KeepTheTruePeakUnderTheCeiling) {
  write_float_wav(in, 44100, GetParam().make());
  const auto r = sound::convert_sound(in, out, {.voice = true});
  ASSERT_EQ(r.error, sound::ConvertError::none) << r.line;
  EXPECT_LE(r.level.true_peak, -1.0);
  EXPECT_TRUE(r.voice);
  EXPECT_EQ(r.clipped, 0u);
  if (!ffmpeg_there()) GTEST_SKIP() << "no ffmpeg to measure with";
  const Reading f = ffmpeg_reading(out);
  EXPECT_LE(f.peak, -1.0) << "ffmpeg reads " << f.peak << " dBTP";
}

INSTANTIATE_TEST_SUITE_P(
    Voice, HardSignals,
    testing::Values(Hard{"clicks_in_silence",
                         [] {
                           std::vector<float> s = zeros(2);
                           for (std::size_t i = 4410; i < s.size(); i += 8820)
                             s[i] = (i / 8820) % 2 ? 1.0f : -1.0f;
                           return s;
                         }},
                    Hard{"square_bursts",
                         [] {
                           std::vector<float> s;
                           for (int b = 0; b < 6; ++b) {
                             auto burst = tone(0.2, 700, 0);
                             for (float& x : burst) x = x >= 0 ? 1.0f : -1.0f;
                             s = s + burst + zeros(0.15);
                           }
                           return s;
                         }},
                    Hard{"sine_15khz_full_scale", [] { return tone(2, 15000, 0); }},
                    Hard{"sine_1khz_full_scale", [] { return tone(2, 1000, 0); }},
                    // Speech-like: a voice's pulse train (120 Hz) through its formants,
                    // syllables of 200 ms, at several levels.
                    Hard{"voice_pulses_loud",
                         [] {
                           std::vector<float> s;
                           for (int syl = 0; syl < 8; ++syl) {
                             std::vector<float> v(static_cast<std::size_t>(0.2 * 44100));
                             for (std::size_t i = 0; i < v.size(); ++i) {
                               const double at = static_cast<double>(i) / 44100;
                               double x = 0;
                               for (int h = 1; h < 30; ++h)
                                 x += std::sin(2 * std::numbers::pi * 120 * h * at) /
                                      (1 + std::abs(120.0 * h - (syl % 2 ? 700 : 1200)) / 300);
                               v[i] = static_cast<float>(0.25 * x *
                                                         std::sin(std::numbers::pi * at / 0.2));
                             }
                             s = s + v + zeros(0.08);
                           }
                           const float m = *std::max_element(
                               s.begin(), s.end(),
                               [](float a, float b) { return std::fabs(a) < std::fabs(b); });
                           for (float& x : s) x /= std::fabs(m);
                           return s;
                         }},
                    Hard{"voice_pulses_quiet",
                         [] {
                           std::vector<float> s;
                           for (int syl = 0; syl < 8; ++syl) {
                             std::vector<float> v(static_cast<std::size_t>(0.2 * 44100));
                             for (std::size_t i = 0; i < v.size(); ++i) {
                               const double at = static_cast<double>(i) / 44100;
                               double x = 0;
                               for (int h = 1; h < 30; ++h)
                                 x += std::sin(2 * std::numbers::pi * 150 * h * at) / h;
                               v[i] = static_cast<float>(0.003 * x);
                             }
                             s = s + v + zeros(0.08);
                           }
                           return s;
                         }}),
    [](const auto& row) { return std::string(row.param.name); });

// A pause of exact zeros comes out as mid-scale, 128, with no dither on it,
// with and without the voice preparation; a quiet passage (-50 dBFS, a few
// steps) is still dithered, so its tone is carried.
TEST_F(Voice, PausesStaySilentAndAQuietPassageIsDithered) {
  write_float_wav(in, 44100, tone(0.5, 440, -6) + zeros(1.0) + tone(1.0, 1000, -50) + zeros(0.5));
  for (const bool voice : {false, true}) {
    SCOPED_TRACE(voice ? "voice" : "plain");
    sound::ConvertOptions options;
    options.voice = voice;
    if (!voice) options.keep_level = true;
    const auto r = sound::convert_sound(in, out, options);
    ASSERT_EQ(r.error, sound::ConvertError::none) << r.line;
    const std::vector<std::uint8_t> s = test::read_board_sound(out).samples;
    ASSERT_GE(s.size(), 96000u);
    // The pause, 50 ms clear of the sounds each side (the resampler rings
    // before and after a sound).
    const auto pause = std::vector<std::uint8_t>(s.begin() + 17600, s.begin() + 46400);
    EXPECT_TRUE(std::all_of(pause.begin(), pause.end(), [](std::uint8_t x) { return x == 128; }));
    const auto tail = std::vector<std::uint8_t>(s.begin() + 82000, s.begin() + 96000);
    EXPECT_TRUE(std::all_of(tail.begin(), tail.end(), [](std::uint8_t x) { return x == 128; }));
    // The quiet passage: not stuck at 128, and the tone there.
    const std::size_t quiet_from = 52000;
    const auto quiet = std::vector<std::uint8_t>(s.begin() + 52000, s.begin() + 76000);
    EXPECT_GT(std::count_if(quiet.begin(), quiet.end(), [](std::uint8_t x) { return x != 128; }),
              5000);
    EXPECT_GT(test::power_db(s, 1000, quiet_from, 16000),
              test::power_db(s, 1250, quiet_from, 16000) + 15);
  }
}

// The siren keeps the plain conversion byte for byte; the messages get the
// voice preparation.
TEST_F(Voice, TheSlotsChooseTheirPreparation) {
  write_float_wav(in, 44100, tone(1.0, 800, -12) + tone(1.0, 1200, -12));
  const auto siren = sound::convert_sound(
      in, dir / "SIREN.wav", protocol::slot_convert_options(protocol::SoundSlot::siren));
  const auto plain = sound::convert_sound(in, dir / "plain.wav");
  ASSERT_EQ(siren.error, sound::ConvertError::none);
  EXPECT_FALSE(siren.voice);
  EXPECT_EQ(test::read_bytes(dir / "SIREN.wav"), test::read_bytes(dir / "plain.wav"));
  EXPECT_NEAR(siren.peak_db, -1.0, 0.01);
  EXPECT_NEAR(siren.gain_db, 11.0, 0.05);
  for (const auto slot : {protocol::SoundSlot::ppk1, protocol::SoundSlot::ppk2}) {
    const sound::ConvertOptions o = protocol::slot_convert_options(slot);
    EXPECT_TRUE(o.voice);
    EXPECT_TRUE(o.dither);
    EXPECT_FALSE(o.trim);
  }
}

struct Fixture {
  const char* name;
  std::function<std::vector<float>()> make;
  bool voice;
  friend void PrintTo(const Fixture& f, std::ostream* os) { *os << f.name; }
};

class Figures : public Voice, public testing::WithParamInterface<Fixture> {};

// The loudness and true peak zapis reports agree with ffmpeg's ebur128
// filter on the same file within 0.5 LU (an independent meter).
TEST_P(Figures, AgreeWithFfmpegsMeter) {
  if (!ffmpeg_there()) GTEST_SKIP() << "no ffmpeg to compare with";
  write_float_wav(in, 44100, GetParam().make());
  sound::ConvertOptions options;
  options.voice = GetParam().voice;
  const auto r = sound::convert_sound(in, out, options);
  ASSERT_EQ(r.error, sound::ConvertError::none) << r.line;
  const Reading f = ffmpeg_reading(out);
  EXPECT_NEAR(r.level.loudness, f.lufs, 0.5);
  EXPECT_NEAR(r.level.true_peak, f.peak, 0.5);
  const auto again = sound::board_file_level(out);
  ASSERT_TRUE(again);
  EXPECT_NEAR(again->loudness, f.lufs, 0.5);
  EXPECT_NEAR(again->true_peak, f.peak, 0.5);
}

INSTANTIATE_TEST_SUITE_P(
    Voice, Figures,
    testing::Values(Fixture{"tone_plain", [] { return tone(3, 1000, -6); }, false},
                    Fixture{"quiet_tone_plain", [] { return tone(3, 300, -30) + zeros(1); }, false},
                    Fixture{"tones_and_pauses_voice",
                            [] {
                              return tone(1, 500, -20) + zeros(0.5) + tone(1, 2500, -3) +
                                     zeros(0.5) + tone(1, 6000, -10);
                            },
                            true}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace zapis
