// WAV reading, portable: walks a RIFF file's chunks from a byte source, judges
// whether the board can play it, and leaves the source at the first sample.
// Works on files, on memory (tests) and under a fuzzer alike.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zapis::sound {

inline constexpr std::size_t block_size = 512;

// What the parser reads from. Sequential: nothing seeks backwards.
struct ByteSource {
  virtual ~ByteSource() = default;
  // Fills `out` as far as the source goes; short only at the end (or on a read error).
  virtual std::size_t read(std::span<std::uint8_t> out) = 0;
  // Skips `count` bytes; false when the end comes first.
  virtual bool skip(std::uint64_t count) = 0;
  // Bytes from the current position to the end.
  virtual std::uint64_t remaining() const = 0;
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::size_t read(std::span<std::uint8_t> out) override;
  bool skip(std::uint64_t count) override;
  std::uint64_t remaining() const override { return bytes_.size() - pos_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

// The board plays PCM, 8-bit unsigned, mono, 32000 samples a second.
inline constexpr std::uint16_t format_pcm = 1;
inline constexpr std::uint16_t format_extensible = 0xFFFE;
inline constexpr std::uint16_t board_bits = 8;
inline constexpr std::uint16_t board_channels = 1;
inline constexpr std::uint32_t board_rate = 32000;
inline constexpr std::uint32_t max_blocks = 0xFFFF;  // what the two count bytes can announce
inline constexpr std::uint64_t max_board_samples = std::uint64_t{max_blocks} * block_size;

// Whole blocks that hold `samples`, the last one padded.
constexpr std::uint64_t blocks_of(std::uint64_t samples) {
  return (samples + block_size - 1) / block_size;
}

// How long the board plays `blocks`: it plays every block whole, so a
// sound's padding plays too. What every line stating a board file's length
// gives, whether it is checked, copied or just converted.
constexpr double playing_seconds(std::uint64_t blocks) {
  return static_cast<double>(blocks * block_size) / board_rate;
}

enum class Verdict {
  ok,
  not_wav,           // no RIFF/WAVE mark, no fmt chunk or no data chunk
  wrong_format,      // PCM, but not 8 bit, mono, 32000 Hz
  unsupported_code,  // a format other than PCM
  too_long,          // more blocks than the count field can announce
};

struct WavInfo {
  Verdict verdict = Verdict::not_wav;
  std::uint16_t format_code = 0;  // for extensible files, the subformat's code
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t bits = 0;
  std::uint64_t data_bytes = 0;  // the data chunk's length, clamped to what the source holds
  std::uint64_t blocks = 0;      // whole 512-byte blocks of data_bytes
  // The data chunk declares more bytes than the source holds (a copy or a
  // recording cut short); data_bytes is what is there. A declared "to the
  // end" (0xFFFFFFFF) is never cut short.
  bool cut_short = false;
};

// Walks the chunks from byte 12: `fmt ` is read, unknown chunks are skipped,
// odd sizes carry a pad byte (a missing final pad is accepted), a data length
// of 0xFFFFFFFF means "to the end". On ok the source stands at the first
// sample byte of the data chunk; otherwise its position is unspecified.
WavInfo inspect_wav(ByteSource& source);

// The header of a board file: RIFF, a 16-byte fmt chunk (PCM, 8 bit, mono,
// 32000 Hz) and a data chunk of `data_bytes`, nothing else; the samples
// follow it. What inspect_wav judges ok.
inline constexpr std::size_t canonical_header_size = 44;
std::array<std::uint8_t, canonical_header_size> canonical_header(std::uint32_t data_bytes);

// Said after a board file's figures when its data chunk declares more than
// the file holds (WavInfo::cut_short): the rest was lost in a copy.
inline constexpr std::string_view cut_short_note = "файл обрывается";

// The line that warns of a board file without one whole block: it uploads,
// and the board's slot is left empty. Names it as the log does.
std::string no_blocks_line(std::string_view display_name);

// The line that refuses a file the board cannot play, naming it as the log
// does ("PPK1.WAV"); empty for ok.
std::string refusal_line(std::string_view display_name, const WavInfo& info);

}  // namespace zapis::sound
