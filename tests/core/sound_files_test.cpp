// The sound files on disk: finding them, holding them, reading their blocks.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "sound/sound_files.h"
#include "support.h"

namespace zapis {
namespace {

using sound::OpenStatus;
using sound::Slot;

class SoundFiles : public testing::Test {
 protected:
  void TearDown() override {
    sound::close_sound_file(Slot::first);
    sound::close_sound_file(Slot::second);
  }
  test::TempDir dir;
};

TEST_F(SoundFiles, ReadsEveryWholeBlockOfTheDataAndNoMore) {
  const auto data = test::samples(3 * 512 + 100);
  test::write_file(dir / "PPK2.wav", test::wav({.data = data, .list_before_data = true}));
  const auto r = sound::open_sound_file(dir.path(), "PPK2.wav", Slot::second);
  ASSERT_EQ(r.status, OpenStatus::opened);
  ASSERT_EQ(sound::sound_block_count(Slot::second), 3u);
  std::vector<std::uint8_t> got;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(sound::read_sound_block(Slot::second));
    const auto block = sound::sound_block(Slot::second);
    got.insert(got.end(), block.begin(), block.end());
  }
  EXPECT_EQ(got, std::vector<std::uint8_t>(data.begin(), data.begin() + 3 * 512));
  // The 100 bytes left make no block.
  EXPECT_FALSE(sound::read_sound_block(Slot::second));
  sound::close_sound_file(Slot::second);
  EXPECT_FALSE(sound::sound_file_is_open(Slot::second));
  sound::close_sound_file(Slot::second);  // a second close does nothing
}

struct LookupCase {
  const char* name;
  std::vector<std::string> files;  // present in the folder
  OpenStatus status;               // for "PPK1.wav"
  friend void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }
};

class Lookup : public SoundFiles, public testing::WithParamInterface<LookupCase> {};

TEST_P(Lookup, FindsTheNameAsAnOperatorWouldExpect) {
  for (const std::string& f : GetParam().files)
    test::write_file(dir / f, test::wav({.data = test::samples(512)}));
  const auto r = sound::open_sound_file(dir.path(), "PPK1.wav", Slot::first);
  EXPECT_EQ(r.status, GetParam().status);
  EXPECT_EQ(sound::sound_file_is_open(Slot::first), GetParam().status == OpenStatus::opened);
}

INSTANTIATE_TEST_SUITE_P(
    Names, Lookup,
    testing::Values(
        LookupCase{"exact", {"PPK1.wav"}, OpenStatus::opened},
        LookupCase{"lower_case_copy", {"ppk1.wav"}, OpenStatus::opened},
        LookupCase{"upper_case_copy", {"PPK1.WAV"}, OpenStatus::opened},
        LookupCase{"exact_wins_over_others", {"PPK1.wav", "ppk1.wav"}, OpenStatus::opened},
        LookupCase{
            "two_case_variants_are_ambiguous", {"ppk1.wav", "PPK1.WAV"}, OpenStatus::missing},
        LookupCase{"absent", {"PPK2.wav"}, OpenStatus::missing},
        LookupCase{"other_name", {"PPK1.wav.bak"}, OpenStatus::missing}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(SoundFiles, FolderOrFileHeldByAnotherProgramIsNotOpened) {
  std::filesystem::create_directory(dir / "SIREN.wav");
  EXPECT_EQ(sound::open_sound_file(dir.path(), "SIREN.wav", Slot::first).status,
            OpenStatus::missing);

  test::write_file(dir / "PPK1.wav", test::wav({.data = test::samples(512)}));
  const int holder = ::open((dir / "PPK1.wav").c_str(), O_RDONLY);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(sound::open_sound_file(dir.path(), "PPK1.wav", Slot::first).status,
            OpenStatus::missing);
  ::close(holder);
  EXPECT_EQ(sound::open_sound_file(dir.path(), "PPK1.wav", Slot::first).status, OpenStatus::opened);
}

TEST_F(SoundFiles, OpenFileKeepsOthersOut) {
  test::write_file(dir / "PPK1.wav", test::wav({.data = test::samples(512)}));
  ASSERT_EQ(sound::open_sound_file(dir.path(), "PPK1.wav", Slot::first).status, OpenStatus::opened);
  const int other = ::open((dir / "PPK1.wav").c_str(), O_RDONLY);
  EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
  ::close(other);
}

TEST_F(SoundFiles, RefusedFileIsClosedAgain) {
  test::write_file(dir / "SIREN.wav", test::wav({.bits = 16, .data = test::samples(1024)}));
  const auto r = sound::open_sound_file(dir.path(), "SIREN.wav", Slot::first);
  EXPECT_EQ(r.status, OpenStatus::refused);
  EXPECT_EQ(r.info.bits, 16);
  EXPECT_FALSE(sound::sound_file_is_open(Slot::first));
  const int other = ::open((dir / "SIREN.wav").c_str(), O_RDONLY);
  EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  ::close(other);
}

}  // namespace
}  // namespace zapis
