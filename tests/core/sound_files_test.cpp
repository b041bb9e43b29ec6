// The sound files on disk: finding them, holding them, reading their blocks.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "sound/sound_files.h"
#include "support.h"

namespace zapis {
namespace {

using sound::OpenStatus;
using sound::Slot;

// Each test gets a fresh temporary folder. The slots live in the sound module, not in the fixture,
// so TearDown closes both whatever a test left open. This keeps a failed assertion from carrying
// an open, locked file into the next test.
class SoundFiles : public testing::Test {
 protected:
  void TearDown() override {
    sound::close_sound_file(Slot::first);
    sound::close_sound_file(Slot::second);
  }
  test::TempDir dir;
};

// 3 * 512 + 100 = 1636 data bytes make three whole 512-byte blocks with 100 bytes over. The LIST
// chunk placed before the data chunk checks that the reader steps past it to reach the samples.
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
  // The three blocks, read in order, must equal exactly the first 1536 data bytes, so no bytes
  // from outside the data chunk get into a block.
  EXPECT_EQ(got, std::vector<std::uint8_t>(data.begin(), data.begin() + 3 * 512));
  // The 100 bytes left make no block.
  EXPECT_FALSE(sound::read_sound_block(Slot::second));
  // After the close the slot must report not open.
  sound::close_sound_file(Slot::second);
  EXPECT_FALSE(sound::sound_file_is_open(Slot::second));
  sound::close_sound_file(Slot::second);  // a second close does nothing
}

// One row of the lookup table. PrintTo makes gtest show the row by its name.
struct LookupCase {
  const char* name;
  std::vector<std::string> files;  // present in the folder
  OpenStatus status;               // for "PPK1.wav"
  friend void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }
};

class Lookup : public SoundFiles, public testing::WithParamInterface<LookupCase> {};

// Every listed file gets the same one-block WAV, so only the names decide the outcome. The slot
// must be open exactly when the status is opened.
TEST_P(Lookup, FindsTheNameAsAnOperatorWouldExpect) {
  for (const std::string& f : GetParam().files)
    test::write_file(dir / f, test::wav({.data = test::samples(512)}));
  const auto r = sound::open_sound_file(dir.path(), "PPK1.wav", Slot::first);
  EXPECT_EQ(r.status, GetParam().status);
  EXPECT_EQ(sound::sound_file_is_open(Slot::first), GetParam().status == OpenStatus::opened);
}

// With no exact match, a single case variant opens. Two variants and no exact one leave no single
// file to choose, so they count as missing. An exact name wins even beside a variant, and a longer
// name such as a .bak copy never matches. Each row's name becomes the test's name.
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

// One row per kind of unusable file, with the problem code open_sound_file must report for it.
struct ProblemCase {
  const char* name;
  void (*make)(const std::filesystem::path& file);  // puts something at PPK1.wav
  sound::FileProblem problem;
  const char* reason;  // what describe() starts with
  friend void PrintTo(const ProblemCase& c, std::ostream* os) { *os << c.name; }
};

class Problem : public SoundFiles, public testing::WithParamInterface<ProblemCase> {};

// Each kind of file that is no sound to open is missing for the upload, with
// its own reason for the operator, and none of them makes the open wait.
TEST_P(Problem, IsToldApartAndNeverWaitedOn) {
  // Every row uses the same name. So r.path must come back as the full path in the temporary
  // folder, and the operator's text is the row's reason followed by that path.
  const auto file = dir / "PPK1.wav";
  GetParam().make(file);
  const auto r = sound::open_sound_file(dir.path(), "PPK1.wav", Slot::first);
  EXPECT_EQ(r.status, OpenStatus::missing);
  EXPECT_EQ(r.problem, GetParam().problem);
  EXPECT_EQ(r.path, file);
  EXPECT_EQ(sound::describe(r.problem, r.path.string()), GetParam().reason + file.string());
  EXPECT_FALSE(sound::sound_file_is_open(Slot::first));
}

// This is a global because make is a plain function pointer, and only a lambda without captures
// converts to one.
int holder = -1;  // keeps a lock for the "held" case until the process ends

// The absent row makes nothing. In the held row the file itself is a valid sound, but another
// descriptor's exclusive non-blocking lock must make open_sound_file report busy rather than wait
// for the lock.
INSTANTIATE_TEST_SUITE_P(
    Files, Problem,
    testing::Values(
        ProblemCase{"absent", [](const std::filesystem::path&) {}, sound::FileProblem::not_found,
                    "Файл не найден: "},
        ProblemCase{"folder",
                    [](const std::filesystem::path& f) { std::filesystem::create_directory(f); },
                    sound::FileProblem::is_folder, "Это папка: "},
        // A FIFO would hold a blocking open until a writer came, for ever.
        ProblemCase{"fifo", [](const std::filesystem::path& f) { ::mkfifo(f.c_str(), 0600); },
                    sound::FileProblem::not_regular, "Не обычный файл: "},
        ProblemCase{"held_by_a_writer",
                    [](const std::filesystem::path& f) {
                      test::write_file(f, test::wav({.data = test::samples(512)}));
                      holder = ::open(f.c_str(), O_RDWR);
                      ::flock(holder, LOCK_EX | LOCK_NB);
                    },
                    sound::FileProblem::busy, "Файл занят другой программой: "}),
    [](const auto& row) { return std::string(row.param.name); });

// Clearing every permission bit leaves a file that exists yet cannot be read. That must be
// reported as no_access, not as not_found.
TEST_F(SoundFiles, UnreadableFileIsNoAccess) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file; no access cannot be shown";
  test::write_file(dir / "SIREN.wav", test::wav({.data = test::samples(512)}));
  std::filesystem::permissions(dir / "SIREN.wav", std::filesystem::perms::none);
  const auto r = sound::open_sound_file(dir.path(), "SIREN.wav", Slot::first);
  EXPECT_EQ(r.status, OpenStatus::missing);
  EXPECT_EQ(r.problem, sound::FileProblem::no_access);
}

// PPK2.wav is a relative symlink to PPK1.wav, so both slots open the same file, and the second
// open must succeed. Equal blocks step by step show that each slot keeps its own read position.
TEST_F(SoundFiles, OneFileServesAsBothMessages) {
  const auto data = test::samples(2 * 512);
  test::write_file(dir / "PPK1.wav", test::wav({.data = data}));
  std::filesystem::create_symlink("PPK1.wav", dir / "PPK2.wav");
  ASSERT_EQ(sound::open_sound_file(dir.path(), "PPK1.wav", Slot::first).status, OpenStatus::opened);
  ASSERT_EQ(sound::open_sound_file(dir.path(), "PPK2.wav", Slot::second).status,
            OpenStatus::opened);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(sound::read_sound_block(Slot::first));
    ASSERT_TRUE(sound::read_sound_block(Slot::second));
    const auto a = sound::sound_block(Slot::first), b = sound::sound_block(Slot::second);
    EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin()));
  }
}

// check_sound_file reports the status and the block count (3 here) without filling either slot.
TEST_F(SoundFiles, CheckingAFileLeavesBothSlotsAlone) {
  test::write_file(dir / "SIREN.wav", test::wav({.data = test::samples(3 * 512)}));
  const auto r = sound::check_sound_file(dir.path(), "SIREN.wav");
  EXPECT_EQ(r.status, OpenStatus::opened);
  EXPECT_EQ(r.info.blocks, 3u);
  EXPECT_FALSE(sound::sound_file_is_open(Slot::first));
  // Closed again: a writer may lock it at once.
  const int other = ::open((dir / "SIREN.wav").c_str(), O_RDWR);
  EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  ::close(other);
}

// While a slot holds the file, another descriptor's exclusive non-blocking lock must fail, which
// flock reports with a nonzero return.
TEST_F(SoundFiles, OpenFileKeepsOthersOut) {
  test::write_file(dir / "PPK1.wav", test::wav({.data = test::samples(512)}));
  ASSERT_EQ(sound::open_sound_file(dir.path(), "PPK1.wav", Slot::first).status, OpenStatus::opened);
  const int other = ::open((dir / "PPK1.wav").c_str(), O_RDONLY);
  EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
  ::close(other);
}

// A 16-bit file is refused, yet its format is still reported in info. The slot must end closed and
// the file unlocked, so another descriptor's exclusive lock succeeds.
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
