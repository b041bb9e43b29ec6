// The three sound files and the two module-level handles with their buffers.
// "PPK1.wav" and "SIREN.wav" use the first handle, "PPK2.wav" the second.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "sound/file_io.h"
#include "sound/wav.h"
#include "sound/waveform.h"

namespace zapis::sound {

inline constexpr std::string_view ppk1_name = "PPK1.wav";
inline constexpr std::string_view ppk2_name = "PPK2.wav";
inline constexpr std::string_view siren_name = "SIREN.wav";

enum class Slot { first, second };

// An open file as the WAV walk's byte source, from its current position.
class FileSource final : public ByteSource {
 public:
  explicit FileSource(file_io::Handle file) : file_(file) {}
  std::size_t read(std::span<std::uint8_t> out) override;
  bool skip(std::uint64_t count) override;
  std::uint64_t remaining() const override;

 private:
  file_io::Handle file_;
};

enum class OpenStatus {
  opened,   // open, standing at the first sample; the block count is known
  missing,  // could not be opened (absent, a folder, held by another program, no right)
  refused,  // opened and read, but the board cannot play it; closed again
};

using FileProblem = file_io::Problem;

struct OpenResult {
  OpenStatus status = OpenStatus::missing;
  FileProblem problem = FileProblem::none;  // why, when missing
  std::filesystem::path path;               // the file looked for
  WavInfo info;                             // what the header walk found (opened and refused)
};

// One line for an operator saying why a sound file could not be opened, such
// as "Нет доступа к файлу: /home/op/PPK1.wav"; empty for none.
std::string describe(FileProblem problem, std::string_view path);

// Opens `name` in `dir` on `slot` and walks its header. When the exact name
// is missing on a case-sensitive file system, the one file in `dir` whose name
// matches ignoring ASCII letter case is used. On anything but opened the slot
// is not open.
OpenResult open_sound_file(const std::filesystem::path& dir, std::string_view name, Slot slot);

// Opens, judges and closes `name` in `dir` without touching either slot: what
// open_sound_file would find, for checking files before anything is sent.
OpenResult check_sound_file(const std::filesystem::path& dir, std::string_view name);

// What check_sound_file finds, and for a sound the board can play, the
// picture of the samples an upload would send (its whole blocks) in a strip
// of `width` pixel columns. Reads the whole file, in large pieces; touches
// neither slot. A read that fails part way leaves the rest at silence.
struct SoundPicture {
  OpenResult found;
  Waveform wave;  // empty unless found.status is opened
};
SoundPicture read_sound_picture(const std::filesystem::path& dir, std::string_view name,
                                std::size_t width);

// The number of whole 512-byte blocks of the open sound's data (at most 65535).
std::uint32_t sound_block_count(Slot slot);

// Reads the next block into the slot's buffer. True when the buffer holds 512
// bytes of sample data; false when the file ended early or a read failed.
bool read_sound_block(Slot slot);

// The slot's buffer: the block read last.
std::span<const std::uint8_t, block_size> sound_block(Slot slot);

// Closes the slot's file; nothing when it is not open.
void close_sound_file(Slot slot);

bool sound_file_is_open(Slot slot);

}  // namespace zapis::sound
