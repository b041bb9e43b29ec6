// The WAV walk: what each kind of header yields, from memory and from real
// files that sox wrote.
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "sound/wav.h"
#include "support.h"

namespace zapis {
namespace {

using sound::Verdict;
using test::samples;
using test::wav;
using test::WavSpec;

// Serves `head` and then `zeros` zero bytes, so a sound of 32 MiB costs no memory.
class PaddedSource final : public sound::ByteSource {
 public:
  PaddedSource(std::span<const std::uint8_t> head, std::uint64_t zeros)
      : head_(head), zeros_(zeros) {}
  // Fills from the head first, then from the owed zeros, so a short count comes back only once
  // both are spent. For example, with `out` of 1024 bytes, 100 head bytes left and `zeros_` at
  // 5000: n is 100, z is 924, `zeros_` drops to 4076, and 1024 is returned.
  std::size_t read(std::span<std::uint8_t> out) override {
    std::size_t n = head_.read(out);
    // The min is taken in 64 bits before the cast, so a zero count of tens of MiB can never be cut
    // down by a narrower `size_t`.
    const std::size_t z = static_cast<std::size_t>(std::min<std::uint64_t>(out.size() - n, zeros_));
    std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(n), z, std::uint8_t{0});
    zeros_ -= z;
    return n + z;
  }
  // Skips head bytes first and then zeros. A skip past both ends with nothing left and returns
  // false, as a skip past the end of a file would. For example, with 10 head bytes, 100 zeros and
  // skip(200): `from_head` is 10, 190 exceeds 100, `zeros_` becomes 0, and the result is false.
  bool skip(std::uint64_t count) override {
    const std::uint64_t from_head = std::min(count, head_.remaining());
    head_.skip(from_head);
    if (count - from_head > zeros_) return zeros_ = 0, false;
    zeros_ -= count - from_head;
    return true;
  }
  std::uint64_t remaining() const override { return head_.remaining() + zeros_; }

 private:
  sound::MemorySource head_;
  std::uint64_t zeros_;
};

// One row of the header table: the bytes given, the padding past them, and what the walk must
// report about them.
struct WavCase {
  const char* name;
  std::vector<std::uint8_t> file;
  std::uint64_t zeros_after;  // silent samples the source adds past `file`
  Verdict verdict;
  // Whole 512-byte blocks of data, rounded down, whatever the format: 1023 bytes give 1, 511 give
  // 0, and 4096 bytes of 16-bit stereo give 8.
  std::uint64_t blocks;
  std::uint8_t first_sample;  // where the source must stand afterwards, for ok
  std::string refusal;        // for PPK1.WAV; empty for ok
  friend void PrintTo(const WavCase& c, std::ostream* os) { *os << c.name; }
};

class WavTable : public testing::TestWithParam<WavCase> {};

// Walks the header and checks the verdict, the block count and the refusal text. For a good file
// with data, it then reads one byte to show the walk left the source standing on the first data
// byte.
TEST_P(WavTable, IsJudged) {
  const WavCase& c = GetParam();
  PaddedSource src(c.file, c.zeros_after);
  const sound::WavInfo info = sound::inspect_wav(src);
  EXPECT_EQ(info.verdict, c.verdict);
  EXPECT_EQ(info.blocks, c.blocks);
  EXPECT_EQ(sound::refusal_line("PPK1.WAV", info), c.refusal);
  // Rows with no whole block (length_0, length_511) carry 0 as `first_sample`, so the position
  // check is left to rows that have one.
  if (c.verdict == Verdict::ok && c.blocks > 0) {
    std::uint8_t b = 0;
    ASSERT_EQ(src.read(std::span(&b, 1)), 1u);
    EXPECT_EQ(b, c.first_sample);
  }
}

// Drops the last `drop` bytes so the file holds less than its header declares. `drop` must not
// exceed the vector's size.
std::vector<std::uint8_t> truncated(std::vector<std::uint8_t> v, std::size_t drop) {
  v.erase(v.end() - static_cast<std::ptrdiff_t>(drop), v.end());
  return v;
}

// The first byte `samples` makes, which every good row with a block expects to read next.
const std::uint8_t s0 = samples(1)[0];

// Worked rows: truncated_data keeps 2048 − 700 = 1348 bytes, or 2 blocks. no_data_chunk cuts the
// 8-byte id and size of an empty data chunk. The two long rows declare their data and have
// `zeros_after` supply it, so the length is really held. This makes 65536 blocks fail as too_long,
// while 65535, the limit, passes.
INSTANTIATE_TEST_SUITE_P(
    Headers, WavTable,
    testing::Values(
        WavCase{"canonical", wav({.data = samples(1024)}), 0, Verdict::ok, 2, s0, ""},
        WavCase{"length_0", wav({.data = {}}), 0, Verdict::ok, 0, 0, ""},
        WavCase{"length_511", wav({.data = samples(511)}), 0, Verdict::ok, 0, 0, ""},
        WavCase{"length_512", wav({.data = samples(512)}), 0, Verdict::ok, 1, s0, ""},
        WavCase{"length_1023", wav({.data = samples(1023)}), 0, Verdict::ok, 1, s0, ""},
        WavCase{"length_69632", wav({.data = samples(69632)}), 0, Verdict::ok, 136, s0, ""},
        WavCase{"list_before_data", wav({.data = samples(1024), .list_before_data = true}), 0,
                Verdict::ok, 2, s0, ""},
        WavCase{"odd_chunk_with_pad", wav({.data = samples(512), .odd_chunk_before_data = true}), 0,
                Verdict::ok, 1, s0, ""},
        WavCase{"fmt_18_bytes", wav({.fmt_size = 18, .data = samples(1536)}), 0, Verdict::ok, 3, s0,
                ""},
        WavCase{"extensible_pcm",
                wav({.format = 0xFFFE, .fmt_size = 40, .ext_subformat = 1, .data = samples(512)}),
                0, Verdict::ok, 1, s0, ""},
        WavCase{"truncated_data", truncated(wav({.data = samples(2048)}), 700), 0, Verdict::ok, 2,
                s0, ""},
        WavCase{"streaming_length", wav({.data = samples(1536), .data_length = 0xFFFFFFFF}), 0,
                Verdict::ok, 3, s0, ""},
        WavCase{"not_riff", wav({.data = samples(512), .riff = false}), 0, Verdict::not_wav, 0, 0,
                "PPK1.WAV: это не WAV-файл"},
        WavCase{"no_data_chunk", truncated(wav({.data = {}}), 8), 0, Verdict::not_wav, 0, 0,
                "PPK1.WAV: это не WAV-файл"},
        WavCase{"data_before_fmt", wav({.data = samples(512), .data_before_fmt = true}), 0,
                Verdict::not_wav, 0, 0, "PPK1.WAV: это не WAV-файл"},
        WavCase{"too_short",
                {'R', 'I', 'F', 'F', 0, 0},
                0,
                Verdict::not_wav,
                0,
                0,
                "PPK1.WAV: это не WAV-файл"},
        WavCase{"sixteen_bit_stereo_44100",
                wav({.channels = 2, .rate = 44100, .bits = 16, .data = samples(4096)}), 0,
                Verdict::wrong_format, 8, 0,
                "PPK1.WAV: формат 16 бит, 2 кан., 44100 Гц, нужен 8 бит, 1 кан., 32000 Гц"},
        WavCase{"compressed", wav({.format = 0x55, .data = samples(512)}), 0,
                Verdict::unsupported_code, 1, 0,
                "PPK1.WAV: неподдерживаемый формат (код 85), нужен PCM 8 бит, 1 кан., 32000 Гц"},
        WavCase{"extensible_float",
                wav({.format = 0xFFFE, .fmt_size = 40, .ext_subformat = 3, .data = samples(512)}),
                0, Verdict::unsupported_code, 1, 0,
                "PPK1.WAV: неподдерживаемый формат (код 3), нужен PCM 8 бит, 1 кан., 32000 Гц"},
        WavCase{"more_than_65535_blocks", wav({.data = {}, .data_length = 65536 * 512}),
                65536 * 512, Verdict::too_long, 65536, 0,
                "PPK1.WAV: слишком длинный звук, 65536 блоков, можно не больше 65535"},
        WavCase{"exactly_65535_blocks", wav({.data = {}, .data_length = 65535 * 512}), 65535 * 512,
                Verdict::ok, 65535, 0, ""}),
    [](const auto& row) { return std::string(row.param.name); });

// A data chunk that declares more than the file holds is a file cut short,
// told apart from the lengths streaming writers leave when they cannot know.
struct CutCase {
  const char* name;
  std::vector<std::uint8_t> file;
  // The length the walk settles on: the lesser of what the chunk declares and what the file holds.
  std::uint64_t data_bytes;
  // Whether the declared length exceeds what is held. The two streaming values, 0xFFFFFFFF and
  // 0x7FFFF000, are never counted as cut short.
  bool cut_short;
  friend void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }
};

class CutShort : public testing::TestWithParam<CutCase> {};

// Reads from a plain memory source with no padding, so "held" means exactly the bytes in the row.
TEST_P(CutShort, IsToldFromAWholeFile) {
  sound::MemorySource src(GetParam().file);
  const sound::WavInfo info = sound::inspect_wav(src);
  EXPECT_EQ(info.verdict, Verdict::ok);
  EXPECT_EQ(info.data_bytes, GetParam().data_bytes);
  EXPECT_EQ(info.cut_short, GetParam().cut_short);
}

// cut_in_the_data holds 2048 − 700 = 1348 bytes. declares_4_gb and the streaming rows all hold
// 2048 or 1536 bytes but differ in whether that counts as cut. shorter_than_held reports the
// declared 1024 and not the 1536 held.
INSTANTIATE_TEST_SUITE_P(
    Lengths, CutShort,
    testing::Values(CutCase{"whole", wav({.data = samples(2048)}), 2048, false},
                    CutCase{"cut_in_the_data", truncated(wav({.data = samples(2048)}), 700), 1348,
                            true},
                    CutCase{"declares_4_gb",
                            wav({.data = samples(2048), .data_length = 0xFFFFFFF0}), 2048, true},
                    CutCase{"streaming_length",
                            wav({.data = samples(1536), .data_length = 0xFFFFFFFF}), 1536, false},
                    CutCase{"sox_pipe_length",
                            wav({.data = samples(1536), .data_length = 0x7FFFF000}), 1536, false},
                    CutCase{"shorter_than_held", wav({.data = samples(1536), .data_length = 1024}),
                            1024, false}),
    [](const auto& row) { return std::string(row.param.name); });

// The header every converted sound gets is one the walk takes as the
// board's own, with the data length it was given.
TEST(CanonicalHeader, IsTheBoardsFormatWithItsLength) {
  // 3 × 512 = 1536 bytes, which is exactly three blocks.
  const std::vector<std::uint8_t> data = samples(3 * 512);
  const auto header = sound::canonical_header(3 * 512);
  std::vector<std::uint8_t> file(header.begin(), header.end());
  file.insert(file.end(), data.begin(), data.end());
  // The helper's defaults build the board's own format, so the header written for converted sounds
  // must match them byte for byte.
  EXPECT_EQ(file, wav({.data = data})) << "the same bytes as a plain board file";
  sound::MemorySource src(file);
  const sound::WavInfo info = sound::inspect_wav(src);
  EXPECT_EQ(info.verdict, Verdict::ok);
  EXPECT_EQ(info.blocks, 3u);
  EXPECT_FALSE(info.cut_short);
}

// Reads a whole file from the fixture directory. A missing file yields an empty vector, which the
// test rejects before walking it.
std::vector<std::uint8_t> fixture(const char* name) {
  std::ifstream f(std::filesystem::path(ZAPIS_FIXTURES) / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

struct FixtureCase {
  const char* file;
  Verdict verdict;
  std::uint64_t data_bytes;
  std::string refusal;
  friend void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.file; }
};

class SoxFiles : public testing::TestWithParam<FixtureCase> {};

// Real files go through the same walk. The refusal is checked under the name SIREN.WAV to show the
// name is only echoed into the line.
TEST_P(SoxFiles, AreJudgedByTheirChunks) {
  const FixtureCase& c = GetParam();
  const auto bytes = fixture(c.file);
  ASSERT_FALSE(bytes.empty()) << c.file;
  sound::MemorySource src(bytes);
  const auto info = sound::inspect_wav(src);
  EXPECT_EQ(info.verdict, c.verdict);
  EXPECT_EQ(info.data_bytes, c.data_bytes);
  EXPECT_EQ(sound::refusal_line("SIREN.WAV", info), c.refusal);
}

// Each row's `data_bytes` is what the walk finds held or declared in the file, not what any fixed
// header offset would say.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, SoxFiles,
    testing::Values(
        FixtureCase{"sox-board-format.wav", Verdict::ok, 3200, ""},
        // The header claims 0x7FFFF000 bytes; only what the file holds is sent.
        FixtureCase{"sox-streamed.wav", Verdict::ok, 1600, ""},
        FixtureCase{"sox-16bit-stereo-44100.wav", Verdict::wrong_format, 3528,
                    "SIREN.WAV: формат 16 бит, 2 кан., 44100 Гц, нужен 8 бит, 1 кан., 32000 Гц"},
        // An 18-byte fmt and a fact chunk: bytes 40 to 43 are not the data length here.
        FixtureCase{
            "sox-alaw-32000.wav", Verdict::unsupported_code, 3200,
            "SIREN.WAV: неподдерживаемый формат (код 6), нужен PCM 8 бит, 1 кан., 32000 Гц"},
        FixtureCase{"sox-24bit-extensible.wav", Verdict::wrong_format, 1920,
                    "SIREN.WAV: формат 24 бит, 1 кан., 32000 Гц, нужен 8 бит, 1 кан., 32000 Гц"}),
    [](const auto& row) {
      // Test names may hold only letters, digits and underscores, so "sox-board-format.wav"
      // becomes "sox_board_format_wav".
      std::string n = row.param.file;
      for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

// The fuzzer's seed corpus and anything it found since: each must be walked
// without a crash or a read past its end (the sanitizers watch).
TEST(WavCorpus, EveryInputIsWalkedSafely) {
  // The directory comes from the build. Files are visited in whatever order the filesystem gives.
  const std::filesystem::path dir = ZAPIS_WAV_CORPUS;
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream f(entry.path(), std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(f),
                                          std::istreambuf_iterator<char>()};
    sound::MemorySource src(bytes);
    const auto info = sound::inspect_wav(src);
    // Whatever the verdict, the data length reported must never exceed the bytes the input
    // actually holds.
    EXPECT_LE(info.data_bytes, bytes.size()) << entry.path();
    ++seen;
  }
  // Without this, an empty or wrong corpus directory would pass without walking anything.
  EXPECT_GT(seen, 0) << "no corpus in " << dir;
}

}  // namespace
}  // namespace zapis
