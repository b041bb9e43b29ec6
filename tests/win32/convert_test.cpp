// Conversion into the board's format in the Windows build: files that its own
// libsndfile writes here (and an MP3 that scripts/test-windows encodes on the
// Linux side), each in a folder and under a name of Cyrillic letters, as the
// operators' sounds are, converted by the library and by zapis-cli.exe.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <set>
#include <vector>

#include "base/utf8_path.h"
#include "linux_side.h"
#include "protocol/prepare.h"
#include "sound/convert/convert.h"
#include "sound/file_io.h"
#include "support.h"
#include "support/board_sound.h"

namespace zapis::wintest {
namespace {

namespace fs = std::filesystem;

// A folder of Cyrillic letters inside a fresh temporary one.
struct CyrillicFolder {
  TempDir temp;
  fs::path path = temp.path() / L"Звуки объекта";
  CyrillicFolder() { fs::create_directory(path); }
};

// A sine of `hz` at -6 dBFS, every channel alike, for one second.
void write_tone(const fs::path& p, int format, int rate, int channels, double hz) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  if (!sf_format_check(&info))
    GTEST_SKIP() << "this libsndfile cannot write format 0x" << std::hex << format;
  SNDFILE* f = sf_wchar_open(p.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  std::vector<float> frames;
  for (int i = 0; i < rate; ++i)
    for (int c = 0; c < channels; ++c)
      frames.push_back(static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * hz * i / rate)));
  ASSERT_EQ(sf_writef_float(f, frames.data(), rate), rate);
  ASSERT_EQ(sf_close(f), 0);
}

// scripts/test-windows encodes it with lame: half a second of a 1000 Hz sine
// at half scale, 44100 Hz mono.
void copy_mp3(const fs::path& p) {
  const char* fixture = std::getenv("ZAPIS_TEST_MP3");
  if (!fixture || !*fixture)
    GTEST_SKIP() << "ZAPIS_TEST_MP3 names no MP3 (scripts/test-windows encodes one with lame)";
  fs::copy_file(from_unix(fixture), p);
}

struct InputCase {
  const char* name;
  const wchar_t* file;
  int format;  // libsndfile's; 0: the MP3 fixture
  int rate, channels;
  double hz, seconds;
  friend void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }
};

class Inputs : public testing::TestWithParam<InputCase> {};

TEST_P(Inputs, BecomeACanonicalBoardFileOfTheSameLengthAndTone) {
  const InputCase& c = GetParam();
  CyrillicFolder dir;
  const fs::path in = dir.path / (std::wstring(L"сообщение") + c.file);
  if (c.format)
    write_tone(in, c.format, c.rate, c.channels, c.hz);
  else
    copy_mp3(in);
  if (IsSkipped() || HasFatalFailure()) return;

  const fs::path out = dir.path / L"PPK1.wav";
  const sound::ConvertResult r = sound::convert_sound(in, out);
  ASSERT_EQ(r.error, sound::ConvertError::none) << r.line << " " << r.detail;
  const test::BoardSound o = test::read_board_sound(out);
  test::expect_canonical(o);
  const double block = 512.0 / 32000;
  EXPECT_NEAR(r.seconds, c.seconds, block);
  EXPECT_EQ(r.blocks, o.info.blocks);
  EXPECT_GE(static_cast<double>(o.info.data_bytes) / 32000, r.seconds);
  EXPECT_LT(static_cast<double>(o.info.data_bytes) / 32000, r.seconds + block);
  test::expect_tone_at(o.samples, c.hz);
  EXPECT_NEAR(r.peak_db, -1.0, 0.05);
  // Nothing but the input and the output is left in the folder.
  int files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path)) ++files;
  EXPECT_EQ(files, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, Inputs,
    testing::Values(
        InputCase{"Wav16Stereo44100", L".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 1000, 1},
        InputCase{"Wav24Mono48000", L".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 48000, 1, 1500, 1},
        InputCase{"WavFloat22050", L".wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 22050, 2, 2000, 1},
        InputCase{"WavU8Mono8000", L".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 8000, 1, 700, 1},
        InputCase{"WavImaAdpcm22050", L".wav", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 22050, 1, 1100,
                  1},
        InputCase{"Aiff48000", L".aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 48000, 2, 1300, 1},
        InputCase{"Flac44100", L".flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 2, 1200, 1},
        InputCase{"OggVorbis44100", L".ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, 2, 900, 1},
        InputCase{"Mp3Mono44100", L".mp3", 0, 44100, 1, 1000, 0.5}),
    [](const testing::TestParamInfo<InputCase>& row) { return std::string(row.param.name); });

// A sound already in the board's format, its level kept and no dither: the
// very samples come out.
TEST(Convert, ASoundAlreadyInTheBoardsFormatKeepsItsSamples) {
  CyrillicFolder dir;
  const std::vector<std::uint8_t> samples = test::samples(1000);
  write_file(dir.path / L"сирена.wav", board_wav(samples));
  sound::ConvertOptions options;
  options.keep_level = true;
  options.dither = false;
  const auto r = sound::convert_sound(dir.path / L"сирена.wav", dir.path / L"SIREN.wav", options);
  ASSERT_EQ(r.error, sound::ConvertError::none) << r.line;
  const test::BoardSound o = test::read_board_sound(dir.path / L"SIREN.wav");
  ASSERT_EQ(o.samples.size(), 1024u);
  EXPECT_EQ(std::vector<std::uint8_t>(o.samples.begin(), o.samples.begin() + 1000), samples);
  EXPECT_EQ(std::vector<std::uint8_t>(o.samples.begin() + 1000, o.samples.end()),
            std::vector<std::uint8_t>(24, 0x80));
}

// What is not a sound is refused with its own line, and the output already
// there stays as it was.
TEST(Convert, ANonSoundIsRefusedAndTheOutputLeftAsItWas) {
  CyrillicFolder dir;
  write_file(dir.path / L"заметка.txt",
             Bytes{'n', 'o', 't', ' ', 'a', ' ', 's', 'o', 'u', 'n', 'd', '\n'});
  const Bytes old = board_wav(test::samples(512));
  write_file(dir.path / L"PPK1.wav", old);
  const auto r = sound::convert_sound(dir.path / L"заметка.txt", dir.path / L"PPK1.wav");
  EXPECT_EQ(r.error, sound::ConvertError::not_sound);
  EXPECT_TRUE(r.line.starts_with("Не звуковой файл: ")) << r.line;
  EXPECT_EQ(test::read_bytes(dir.path / L"PPK1.wav"), old);
  int files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path)) ++files;
  EXPECT_EQ(files, 2);
}

std::set<std::wstring> names_in(const fs::path& dir) {
  std::set<std::wstring> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().wstring());
  return names;
}

// A file in the making whose program is gone (the system closed its
// handle) is removed by the next conversion into the folder; one still open
// shares no deletion and stays.
TEST(Convert, FilesLeftByAKilledRunGoThoseHeldStay) {
  CyrillicFolder dir;
  write_tone(dir.path / L"сирена.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 32000, 1, 1000);
  write_file(dir.path / L".PPK1.wav.zapis-0a1b2c", Bytes(9000, 0x80));
  const sound::file_io::Created held = sound::file_io::create_beside(dir.path / L"PPK2.wav");
  ASSERT_NE(held.file, sound::file_io::no_file);
  const std::wstring held_name = held.path.filename().wstring();
  const auto r = sound::convert_sound(dir.path / L"сирена.wav", dir.path / L"SIREN.wav");
  ASSERT_EQ(r.error, sound::ConvertError::none) << r.line;
  EXPECT_EQ(names_in(dir.path), (std::set<std::wstring>{L"сирена.wav", L"SIREN.wav", held_name}));
  sound::file_io::close(held.file);
  sound::file_io::remove(held.path);
}

// Told which file it replaces, a conversion leaves one put there meanwhile
// as it is; otherwise it takes the name.
TEST(Convert, AFileReplacedMeanwhileIsLeftAsItIs) {
  for (const bool replace : {false, true}) {
    CyrillicFolder dir;
    write_tone(dir.path / L"сирена.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 1000);
    const fs::path out = dir.path / L"SIREN.wav";
    write_file(out, board_wav(test::samples(512, 1)));
    const Bytes newer = board_wav(test::samples(1024, 2));
    sound::ConvertOptions options;
    options.replaces = sound::file_io::identity_at(out);
    ASSERT_TRUE(options.replaces);
    bool done = false;
    options.progress = [&](double at) {
      if (!replace || done || at < 0.5) return;
      done = true;
      write_file(dir.path / L"new", newer);
      fs::rename(dir.path / L"new", out);
    };
    const auto r = sound::convert_sound(dir.path / L"сирена.wav", out, options);
    EXPECT_EQ(names_in(dir.path), (std::set<std::wstring>{L"сирена.wav", L"SIREN.wav"}));
    if (!replace) {
      EXPECT_EQ(r.error, sound::ConvertError::none) << r.line;
      test::expect_canonical(test::read_board_sound(out));
      continue;
    }
    EXPECT_EQ(r.error, sound::ConvertError::output_replaced);
    EXPECT_EQ(r.line, "Файл заменён другим, пока шло преобразование: " + utf8(out) +
                          "; новый файл оставлен как есть");
    EXPECT_EQ(test::read_bytes(out), newer);
  }
}

// The original kept before a conversion in place: under the ending of what
// it holds, never over a file already there.
TEST(Convert, TheOriginalIsKeptUnderItsContentsEndingNeverOverAFile) {
  CyrillicFolder dir;
  copy_mp3(dir.path / L"SIREN.wav");
  if (IsSkipped()) return;
  const Bytes mp3 = test::read_bytes(dir.path / L"SIREN.wav");
  const protocol::KeptOriginal first = protocol::keep_original(dir.path / L"SIREN.wav");
  EXPECT_TRUE(first.failure.empty()) << first.failure;
  EXPECT_EQ(first.path, dir.path / L"SIREN (исходный).mp3");
  const protocol::KeptOriginal second = protocol::keep_original(dir.path / L"SIREN.wav");
  EXPECT_EQ(second.path, dir.path / L"SIREN (исходный 2).mp3");
  EXPECT_EQ(test::read_bytes(dir.path / L"SIREN (исходный).mp3"), mp3);
  EXPECT_EQ(test::read_bytes(dir.path / L"SIREN (исходный 2).mp3"), mp3);
  EXPECT_EQ(names_in(dir.path), (std::set<std::wstring>{L"SIREN.wav", L"SIREN (исходный).mp3",
                                                        L"SIREN (исходный 2).mp3"}));
}

}  // namespace
}  // namespace zapis::wintest
