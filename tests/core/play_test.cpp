// zapis-cli play as a process, heard through a real PulseAudio server the
// test starts (tests/support/sound_server.h): what reaches the null sink is
// compared with the sound's own samples, or with what the conversion makes
// of a file the board cannot take.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_run.h"
#include "protocol/prepare.h"
#include "sound/convert/convert.h"
#include "support/board_sound.h"
#include "support/sound_server.h"
#include "support/temp_dir.h"
#include "support/wav_builder.h"

namespace zapis {
namespace {

using namespace std::chrono_literals;

void write_file(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Whole blocks, as the board takes them: what the upload would send.
std::vector<std::uint8_t> in_blocks(std::vector<std::uint8_t> s) {
  s.resize(s.size() / 512 * 512);
  return s;
}

// 16-bit stereo at 44100 Hz of the same bursts, at a third of full scale:
// the board cannot take it, and its conversion brings the peak up.
std::vector<std::uint8_t> stereo_44k_file(const std::vector<std::pair<int, int>>& amp_ms) {
  test::WavSpec spec;
  spec.channels = 2;
  spec.rate = 44100;
  spec.bits = 16;
  std::size_t n = 0;
  for (const auto& [amp, ms] : amp_ms)
    for (int i = 0; i < ms * 441 / 10; ++i, ++n) {
      const double v = amp / 127.0 / 3.0 *
                       std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(n) / 44100.0);
      const auto x = static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(v * 32767)));
      test::put16(spec.data, x);
      test::put16(spec.data, x);
    }
  return test::wav(spec);
}

const std::vector<std::pair<int, int>> pattern = {{100, 300}, {0, 150},  {40, 250}, {0, 100},
                                                  {80, 200},  {10, 200}, {110, 150}};

class Play : public testing::Test {
 protected:
  test::SoundServer server;
  test::TempDir dir;
};

struct PlayCase {
  std::string name;
  bool board_format;  // else 44.1 kHz stereo, heard as its conversion
  std::string arg;    // "FILE" for the file itself, or a slot word with --dir
};

void PrintTo(const PlayCase& c, std::ostream* os) {
  *os << c.name;
}

class PlayHeard : public Play, public testing::WithParamInterface<PlayCase> {};

TEST_P(PlayHeard, IsWhatTheBoardGets) {
  const PlayCase& c = GetParam();
  const auto file = dir / (c.arg == "siren" ? "SIREN.wav" : "PPK1.wav");
  std::vector<std::uint8_t> expected;
  if (c.board_format) {
    const auto samples = test::bursts(pattern);
    write_file(file, test::wav({.data = samples}));
    expected = in_blocks(samples);
  } else {
    write_file(file, stereo_44k_file(pattern));
    // What the slot's conversion makes of it, made here on its own.
    test::TempDir made;
    const auto slot = c.arg == "siren" ? protocol::SoundSlot::siren : protocol::SoundSlot::ppk1;
    ASSERT_EQ(
        sound::convert_sound(file, made / "out.wav", protocol::slot_convert_options(slot)).error,
        sound::ConvertError::none);
    expected = test::read_board_sound(made / "out.wav").samples;
  }
  const auto before = test::read_bytes(file);
  const std::size_t mark = server.mark();
  const Result r = c.arg == "FILE" ? run_process({"play", file.string()})
                                   : run_process({"play", c.arg, "--dir", dir.path().string()});
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(r.status, 0) << r.err;
  const auto heard = server.heard_since(mark);
  const test::Heard h = test::compare_heard(expected, heard);
  EXPECT_GT(h.correlation, 0.95);
  EXPECT_NEAR(h.level, 1.0, 0.2);
  EXPECT_NEAR(h.loud_seconds, 1.35, 0.08);
  // Only read: the file is as it was, and nothing was written beside it.
  EXPECT_EQ(test::read_bytes(file), before);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  const std::string line_start = c.arg == "FILE"    ? "Прослушивание PPK1.wav"
                                 : c.arg == "siren" ? "Прослушивание SIREN.WAV"
                                                    : "Прослушивание PPK1.WAV";
  EXPECT_EQ(r.out, line_start + (c.board_format ? "" : " (как после преобразования)") + ": " +
                       (c.board_format ? "1,34 с" : "1,36 с") + "\n");
}

INSTANTIATE_TEST_SUITE_P(Sounds, PlayHeard,
                         testing::Values(PlayCase{"board_file", true, "FILE"},
                                         PlayCase{"board_slot", true, "ppk1"},
                                         PlayCase{"stereo_44k_file", false, "FILE"},
                                         PlayCase{"stereo_44k_siren", false, "siren"}),
                         [](const testing::TestParamInfo<PlayCase>& i) { return i.param.name; });

TEST_F(Play, CtrlCStopsAtOnce) {
  // Four seconds of one loud tone; Ctrl-C once half a second is heard.
  const auto samples = test::bursts({{100, 4000}});
  write_file(dir / "PPK1.wav", test::wav({.data = samples}));
  const std::size_t mark = server.mark();
  const Result r = run_process({"play", "ppk1", "--dir", dir.path().string()}, [&](pid_t pid) {
    for (int i = 0; i < 500; ++i) {
      if (test::compare_heard({}, server.heard_since(mark)).loud_seconds >= 0.5) break;
      std::this_thread::sleep_for(10ms);
    }
    ::kill(pid, SIGINT);
  });
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(r.status, 130);
  EXPECT_EQ(r.err, "Прослушивание прервано\n");
  // Nothing more once stopped: the half second, and the 100 ms the output
  // holds, with the recorder's own wake-ups.
  const double loud = test::compare_heard({}, server.heard_since(mark)).loud_seconds;
  EXPECT_GE(loud, 0.5);
  EXPECT_LT(loud, 0.85);
}

TEST(PlayWithoutServer, SaysSoAndFails) {
  test::TempDir dir;
  write_file(dir / "PPK1.wav", test::wav({.data = test::bursts({{100, 500}})}));
  ::setenv("PULSE_SERVER", ("unix:" + (dir / "no-server").string()).c_str(), 1);
  const Result r = run_process({"play", "ppk1", "--dir", dir.path().string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Нет вывода звука: звуковой сервер не найден (соединение отвергнуто)\n");
}

TEST(PlayWithoutServer, AMissingSoundIsNamed) {
  test::TempDir dir;
  const Result r = run_process({"play", "siren", "--dir", dir.path().string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Файл не найден: " + (dir / "SIREN.wav").string() + "\n");
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace zapis
