// A sound's picture in figures: the lowest and highest sample under each
// column, the clipped runs, the silence at the ends; and read from a file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sound/sound_files.h"
#include "sound/waveform.h"
#include "support.h"

namespace zapis {
namespace {

using sound::SampleRun;
using sound::WaveColumn;

std::vector<std::uint8_t> filled(std::size_t n, std::uint8_t v) {
  return std::vector<std::uint8_t>(n, v);
}
std::vector<std::uint8_t> joined(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A column as "low-high", with a '!' when it is marked clipped: a whole
// strip reads as one string in a failure.
std::string shown(const std::vector<WaveColumn>& columns) {
  std::string s;
  for (const WaveColumn& c : columns) {
    if (!s.empty()) s += ' ';
    s += std::to_string(c.low) + '-' + std::to_string(c.high) + (c.clipped ? "!" : "");
  }
  return s;
}

struct WaveCase {
  const char* name;
  std::vector<std::uint8_t> samples;
  std::size_t width;
  std::string columns;
  std::vector<SampleRun> clipped;
  std::uint64_t silent_start, silent_end;
  std::size_t silent_start_columns, silent_end_columns;
  friend void PrintTo(const WaveCase& c, std::ostream* os) { *os << c.name; }
};

class WaveTable : public testing::TestWithParam<WaveCase> {};

TEST_P(WaveTable, SumsUpEachColumn) {
  const WaveCase& c = GetParam();
  const sound::Waveform w = sound::summarize_waveform(c.samples, c.width);
  EXPECT_EQ(w.samples, c.samples.size());
  EXPECT_EQ(shown(w.columns), c.columns);
  EXPECT_EQ(w.clipped, c.clipped);
  EXPECT_EQ(w.silent_start, c.silent_start);
  EXPECT_EQ(w.silent_end, c.silent_end);
  EXPECT_EQ(w.silent_start_columns, c.silent_start_columns);
  EXPECT_EQ(w.silent_end_columns, c.silent_end_columns);
}

INSTANTIATE_TEST_SUITE_P(
    Sounds, WaveTable,
    testing::Values(
        WaveCase{"silence_with_its_noise",
                 joined({filled(300, 128), filled(300, 126), filled(300, 130)}),
                 3,
                 "128-128 126-126 130-130",
                 {},
                 900,
                 900,
                 3,
                 3},
        // Columns of 3, 3 and 4 samples: the last one takes the remainder.
        WaveCase{"column_boundaries",
                 {140, 141, 142, 150, 151, 152, 160, 161, 162, 163},
                 3,
                 "140-142 150-152 160-163",
                 {},
                 0,
                 0,
                 0,
                 0},
        // Three at the top rail clip; two at the bottom, and one, do not.
        WaveCase{"clipped_run_and_lone_rail_samples",
                 joined({filled(10, 160),
                         filled(3, 255),
                         filled(7, 160),
                         filled(2, 0),
                         filled(8, 160),
                         {0},
                         filled(9, 100)}),
                 4,
                 "160-160 160-255! 0-160 0-100",
                 {{10, 13}},
                 0,
                 0,
                 0,
                 0},
        // A run over a column boundary marks both columns; a run reaching
        // the end is closed there.
        WaveCase{"runs_across_a_column_and_at_the_end",
                 joined({filled(8, 90), filled(4, 0), filled(8, 90), filled(5, 255)}),
                 5,
                 "90-90 0-90! 0-90! 90-90 255-255!",
                 {{8, 12}, {20, 25}},
                 0,
                 0,
                 0,
                 0},
        // A top run straight after a bottom run: two runs, not one.
        WaveCase{"bottom_then_top_rail",
                 joined({filled(3, 0), filled(3, 255)}),
                 2,
                 "0-0! 255-255!",
                 {{0, 3}, {3, 6}},
                 0,
                 0,
                 0,
                 0},
        WaveCase{"silence_at_both_ends",
                 joined({filled(40, 128), {127, 200, 60, 129}, filled(56, 129)}),
                 10,
                 "128-128 128-128 128-128 128-128 60-200 129-129 129-129 129-129 129-129 129-129",
                 {},
                 41,
                 57,
                 4,
                 5},
        // Each column shows the one sample under it.
        WaveCase{"shorter_than_the_strip",
                 {128, 200, 60, 255},
                 8,
                 "128-128 128-128 200-200 200-200 60-60 60-60 255-255 255-255",
                 {},
                 1,
                 0,
                 2,
                 0},
        WaveCase{"clipped_and_shorter_than_the_strip",
                 {128, 0, 0, 0, 128},
                 10,
                 "128-128 128-128 0-0! 0-0! 0-0! 0-0! 0-0! 0-0! 128-128 128-128",
                 {{1, 4}},
                 1,
                 1,
                 2,
                 2},
        WaveCase{"no_samples", {}, 10, "", {}, 0, 0, 0, 0}),
    [](const auto& row) { return std::string(row.param.name); });

// The longest sound is read in pieces: wherever they break it, the picture
// is the one of the whole, rail runs and silence split between pieces too.
TEST(Waveform, IsTheSameWhateverPiecesTheSoundComesIn) {
  std::vector<std::uint8_t> s = joined({filled(1001, 128), test::samples(5000), filled(7, 255),
                                        test::samples(3000, 9), filled(4, 0), filled(777, 129)});
  const sound::Waveform whole = sound::summarize_waveform(s, 37);
  ASSERT_FALSE(whole.clipped.empty());
  for (const std::size_t piece :
       {std::size_t{1}, std::size_t{3}, std::size_t{250}, std::size_t{4096}}) {
    sound::WaveformBuilder b(s.size(), 37);
    for (std::size_t at = 0; at < s.size(); at += piece)
      b.add(std::span(s).subspan(at, std::min(piece, s.size() - at)));
    const sound::Waveform w = b.finish();
    EXPECT_EQ(shown(w.columns), shown(whole.columns)) << piece;
    EXPECT_EQ(w.clipped, whole.clipped) << piece;
    EXPECT_EQ(w.silent_start, 1001u) << piece;
    EXPECT_EQ(w.silent_end, 777u) << piece;
  }
}

// A file gives the picture of the blocks an upload sends, no more; the
// file is closed again and neither slot touched.
TEST(Waveform, IsReadFromTheWholeBlocksOfAFile) {
  test::TempDir dir;
  // Two blocks, the second all at the top rail, and 100 bytes past them
  // that no upload sends.
  const auto data = joined({filled(512, 100), filled(512, 255), filled(100, 0)});
  test::write_file(dir / "SIREN.wav", test::wav({.data = data, .list_before_data = true}));
  const sound::SoundPicture p = sound::read_sound_picture(dir.path(), "SIREN.wav", 4);
  ASSERT_EQ(p.found.status, sound::OpenStatus::opened);
  EXPECT_EQ(p.found.info.blocks, 2u);
  EXPECT_EQ(p.wave.samples, 1024u);
  EXPECT_EQ(shown(p.wave.columns), "100-100 100-100 255-255! 255-255!");
  EXPECT_EQ(p.wave.clipped, (std::vector<SampleRun>{{512, 1024}}));
  EXPECT_FALSE(sound::sound_file_is_open(sound::Slot::first));

  const sound::SoundPicture missing = sound::read_sound_picture(dir.path(), "PPK1.wav", 4);
  EXPECT_EQ(missing.found.status, sound::OpenStatus::missing);
  EXPECT_TRUE(missing.wave.columns.empty());
  test::write_file(dir / "PPK2.wav", test::wav({.bits = 16, .data = data}));
  const sound::SoundPicture refused = sound::read_sound_picture(dir.path(), "PPK2.wav", 4);
  EXPECT_EQ(refused.found.status, sound::OpenStatus::refused);
  EXPECT_TRUE(refused.wave.columns.empty());
}

}  // namespace
}  // namespace zapis
