// The Windows build's sound libraries, as scripts/mingw-libs builds them from
// Debian's sources and cmake/sound-libs.cmake links them: libsndfile writes and
// reads back every format it is to decode here, libsoxr resamples a block, and
// libmpg123 decodes an MP3 that scripts/test-windows encodes on the Linux side.
// Every file has a Cyrillic name, as the operators' sounds do. libsndfile's
// sf_open reads a name in the ANSI code page on Windows, so a name goes to it
// as UTF-16, through sf_wchar_open; libmpg123 takes UTF-8 names.
#include <gtest/gtest.h>
#include <mpg123.h>
#include <sndfile.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <vector>

#include "base/text_win32.h"
#include "linux_side.h"
#include "support.h"

namespace zapis::wintest {
namespace {

std::vector<float> sine(int rate, double seconds, double hz, double amplitude) {
  std::vector<float> samples(static_cast<std::size_t>(rate * seconds));
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<float>(
        amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate));
  return samples;
}

double rms(const std::vector<float>& samples) {
  double sum = 0;
  for (const float s : samples) sum += double{s} * s;
  return samples.empty() ? 0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

// Swings from below -0.1 to above 0.1 and back: twice the frequency times
// the length for a sine of some strength, and deaf to a coarse codec's noise
// about zero.
int crossings(const std::vector<float>& samples) {
  int n = 0, side = 0;
  for (const float s : samples) {
    const int now = s > 0.1f ? 1 : s < -0.1f ? -1 : side;
    if (side != 0 && now != side) ++n;
    side = now;
  }
  return n;
}

std::string utf8(const std::filesystem::path& path) {
  return win32::narrow(path.wstring());
}

struct Format {
  const char* name;
  int format;
  int rate;
  const wchar_t* extension;
  bool exact;  // lossless at the test's amplitude: every sample comes back within a step
  friend void PrintTo(const Format& f, std::ostream* os) { *os << f.name; }
};

class Sndfile : public testing::TestWithParam<Format> {};

TEST_P(Sndfile, WritesAndReadsBackASine) {
  const Format& f = GetParam();
  TempDir dir;
  const std::filesystem::path name = dir.path() / (std::wstring(L"звук") + f.extension);
  const std::vector<float> written = sine(f.rate, 0.25, 440, 0.5);

  SF_INFO out_info{};
  out_info.samplerate = f.rate;
  out_info.channels = 1;
  out_info.format = f.format;
  ASSERT_TRUE(sf_format_check(&out_info)) << "this libsndfile cannot write " << f.name;
  SNDFILE* out = sf_wchar_open(name.c_str(), SFM_WRITE, &out_info);
  ASSERT_NE(out, nullptr) << sf_strerror(nullptr);
  EXPECT_EQ(sf_writef_float(out, written.data(), static_cast<sf_count_t>(written.size())),
            static_cast<sf_count_t>(written.size()));
  ASSERT_EQ(sf_close(out), 0);
  // Under its own name, not under one spelled through a code page.
  EXPECT_TRUE(std::filesystem::exists(name));

  SF_INFO in_info{};
  SNDFILE* in = sf_wchar_open(name.c_str(), SFM_READ, &in_info);
  ASSERT_NE(in, nullptr) << sf_strerror(nullptr);
  EXPECT_EQ(in_info.format, f.format);
  EXPECT_EQ(in_info.samplerate, f.rate);
  EXPECT_EQ(in_info.channels, 1);
  std::vector<float> read(written.size() + 4096);
  read.resize(static_cast<std::size_t>(
      sf_readf_float(in, read.data(), static_cast<sf_count_t>(read.size()))));
  sf_close(in);

  if (f.exact) {
    ASSERT_EQ(read.size(), written.size());
    float worst = 0;
    for (std::size_t i = 0; i < read.size(); ++i)
      worst = std::max(worst, std::abs(read[i] - written[i]));
    EXPECT_LE(worst, 1.0f / 128) << "largest difference of a sample";
  } else {
    // Lossy codecs shape the signal, and those of fixed blocks pad the last
    // one out; its strength and pitch stay.
    EXPECT_GE(read.size(), written.size() * 95 / 100);
    EXPECT_LE(read.size(), written.size() + 1024);
    read.resize(std::min(read.size(), written.size()));
    EXPECT_NEAR(rms(read), rms(written), rms(written) * 0.15);
    EXPECT_NEAR(crossings(read), crossings(written), 4);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, Sndfile,
    testing::Values(Format{"WavU8Board", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 32000, L".wav", true},
                    Format{"WavPcm16", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, L".wav", true},
                    Format{"WavPcm24", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 48000, L".wav", true},
                    Format{"WavPcm32", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 22050, L".wav", true},
                    Format{"WavFloat", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, L".wav", true},
                    Format{"WavDouble", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 8000, L".wav", true},
                    Format{"WavUlaw", SF_FORMAT_WAV | SF_FORMAT_ULAW, 8000, L".wav", false},
                    Format{"WavAlaw", SF_FORMAT_WAV | SF_FORMAT_ALAW, 8000, L".wav", false},
                    Format{"WavImaAdpcm", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 22050, L".wav",
                           false},
                    Format{"WavMsAdpcm", SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM, 22050, L".wav", false},
                    Format{"WavGsm610", SF_FORMAT_WAV | SF_FORMAT_GSM610, 8000, L".wav", false},
                    Format{"WavexPcm16", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 44100, L".wav", true},
                    Format{"W64Pcm16", SF_FORMAT_W64 | SF_FORMAT_PCM_16, 44100, L".w64", true},
                    Format{"AiffPcm16", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 44100, L".aiff", true},
                    Format{"Flac16", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, L".flac", true},
                    Format{"OggVorbis", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, L".ogg", false},
                    Format{"OggOpus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000, L".opus", false}),
    [](const testing::TestParamInfo<Format>& param) { return std::string(param.param.name); });

TEST(Soxr, ResamplesABlockTo32000) {
  const std::vector<float> in = sine(44100, 0.5, 1000, 0.5);
  std::vector<float> out(in.size());
  std::size_t used = 0, made = 0;
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  const soxr_error_t error = soxr_oneshot(44100, 32000, 1, in.data(), in.size(), &used, out.data(),
                                          out.size(), &made, nullptr, &quality, nullptr);
  ASSERT_EQ(error, nullptr) << error;
  EXPECT_EQ(used, in.size());
  EXPECT_NEAR(static_cast<double>(made), 16000, 2);
  out.resize(made);
  EXPECT_NEAR(rms(out), rms(in), rms(in) * 0.02);
  EXPECT_NEAR(crossings(out), crossings(in), 4);
}

// scripts/test-windows writes it with lame: half a second of a 1000 Hz sine at
// half scale, 44100 Hz mono.
TEST(Mpg123, DecodesAnMp3) {
  const char* fixture = std::getenv("ZAPIS_TEST_MP3");
  if (!fixture || !*fixture)
    GTEST_SKIP() << "ZAPIS_TEST_MP3 names no MP3 (scripts/test-windows encodes one with lame)";
  TempDir dir;
  const std::filesystem::path copy = dir.path() / L"сирена.mp3";
  std::filesystem::copy_file(from_unix(fixture), copy);

  int error = MPG123_OK;
  mpg123_handle* mh = mpg123_new(nullptr, &error);
  ASSERT_NE(mh, nullptr) << mpg123_plain_strerror(error);
  ASSERT_EQ(mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_FORCE_FLOAT, 0), MPG123_OK);
  ASSERT_EQ(mpg123_open(mh, utf8(copy).c_str()), MPG123_OK) << mpg123_strerror(mh);
  long rate = 0;
  int channels = 0, encoding = 0;
  ASSERT_EQ(mpg123_getformat(mh, &rate, &channels, &encoding), MPG123_OK) << mpg123_strerror(mh);
  EXPECT_EQ(rate, 44100);
  EXPECT_EQ(channels, 1);
  EXPECT_EQ(encoding, MPG123_ENC_FLOAT_32);

  std::vector<float> decoded;
  std::vector<float> buffer(4096);
  for (;;) {
    std::size_t done = 0;
    const int status = mpg123_read(mh, buffer.data(), buffer.size() * sizeof(float), &done);
    decoded.insert(decoded.end(), buffer.begin(),
                   buffer.begin() + static_cast<std::ptrdiff_t>(done / sizeof(float)));
    if (status == MPG123_DONE) break;
    ASSERT_EQ(status, MPG123_OK) << mpg123_strerror(mh);
  }
  mpg123_close(mh);
  mpg123_delete(mh);

  // The encoder's delay and padding are cut off by the gapless decoding, to
  // within a frame of 1152 samples.
  EXPECT_NEAR(static_cast<double>(decoded.size()), 22050, 1152);
  EXPECT_NEAR(rms(decoded), 0.5 / std::numbers::sqrt2, 0.05);
  EXPECT_NEAR(crossings(decoded), 1000, 20);
}

}  // namespace
}  // namespace zapis::wintest
