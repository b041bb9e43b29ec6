/*
 * Keeps two module-level slots, each holding an open sound file, its block count and a 1024-byte
 * buffer. Every open goes through open_and_judge, which resolves the name, opens the file and runs
 * inspect_wav through a FileSource, so an accepted file stands at its first sample.
 * open_sound_file stores that handle in a slot; read_sound_block then fills the slot's buffer one
 * block at a time, in file order, and sound_block exposes it. check_sound_file and
 * read_sound_picture use a local handle and close it before returning, leaving both slots as they
 * were.
 */
#include "sound/sound_files.h"

#include <algorithm>
#include <array>
#include <system_error>
#include <vector>

#include "base/utf8_path.h"
#include "sound/file_io.h"

namespace zapis::sound {
namespace {

// file is no_file whenever the slot is closed; blocks is copied from the header walk on open and
// reset to zero on close.
struct SoundHandle {
  file_io::Handle file = file_io::no_file;
  std::uint32_t blocks = 0;
};

SoundHandle first_sound_handle;
SoundHandle second_sound_handle;
// Each block is read into the first 512 bytes of its sound's buffer.
std::array<std::uint8_t, 1024> first_sound_buffer{};
std::array<std::uint8_t, 1024> second_sound_buffer{};

SoundHandle& handle_of(Slot slot) {
  return slot == Slot::first ? first_sound_handle : second_sound_handle;
}
std::array<std::uint8_t, 1024>& buffer_of(Slot slot) {
  return slot == Slot::first ? first_sound_buffer : second_sound_buffer;
}

// Only ASCII letters are folded; bytes of multi-byte UTF-8 characters must match exactly, so "Ф"
// and "ф" differ.
char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// Files copied from Windows often arrive as "ppk1.wav" or "PPK1.WAV". On a
// case-sensitive file system the exact name wins; failing that, the single
// file whose name differs only in ASCII letter case. Two such files are
// ambiguous, and neither is taken.
std::filesystem::path resolve(const std::filesystem::path& dir, std::string_view name) {
  std::error_code ec;
  const std::filesystem::path exact = dir / utf8_path(name);
  // If the existence check itself fails, exists returns false and the case-insensitive scan runs
  // anyway.
  if (std::filesystem::exists(exact, ec)) return exact;
  std::filesystem::path found;
  int matches = 0;
  // A folder that cannot be listed sets ec, so the loop never runs, matches stays zero and the
  // exact path is returned.
  for (auto it = std::filesystem::directory_iterator(dir, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (equal_ignoring_ascii_case(utf8(it->path().filename()), name)) {
      found = it->path();
      ++matches;
    }
  }
  // No match, or two matches such as "ppk1.wav" and "Ppk1.WAV", returns the exact path, so the
  // open below fails on it and reports not_found.
  return matches == 1 ? found : exact;
}

// Opens and judges the file; on opened, `file` is left open at the first sample.
OpenResult open_and_judge(const std::filesystem::path& dir, std::string_view name,
                          file_io::Handle& file) {
  OpenResult result;
  result.path = resolve(dir, name);
  const file_io::Opened opened = file_io::open_for_reading(result.path);
  file = opened.file;
  // status keeps its default of missing; only the reason is copied.
  if (file == file_io::no_file) {
    result.problem = opened.problem;
    return result;
  }
  FileSource source(file);
  result.info = inspect_wav(source);
  // The handle is reset to no_file so the caller's later close does nothing.
  if (result.info.verdict != Verdict::ok) {
    file_io::close(file);
    file = file_io::no_file;
    result.status = OpenStatus::refused;
    return result;
  }
  result.status = OpenStatus::opened;
  return result;
}

}  // namespace

std::size_t FileSource::read(std::span<std::uint8_t> out) {
  return file_io::read(file_, out);
}
bool FileSource::skip(std::uint64_t count) {
  return file_io::skip(file_, count);
}
std::uint64_t FileSource::remaining() const {
  return file_io::remaining(file_);
}

std::string describe(FileProblem problem, std::string_view path) {
  const std::string p(path);
  switch (problem) {
    case FileProblem::none:
      return {};
    case FileProblem::not_found:
      return "Файл не найден: " + p;
    case FileProblem::no_access:
      return "Нет доступа к файлу: " + p;
    case FileProblem::busy:
      return "Файл занят другой программой: " + p;
    case FileProblem::is_folder:
      return "Это папка: " + p;
    case FileProblem::not_regular:
      return "Не обычный файл: " + p;
    case FileProblem::name_too_long:
      return "Слишком длинное имя файла: " + p;
    case FileProblem::other:
      break;
  }
  return "Файл не открывается: " + p;
}

OpenResult open_sound_file(const std::filesystem::path& dir, std::string_view name, Slot slot) {
  SoundHandle& h = handle_of(slot);
  // Closing first means a failed open leaves the slot closed rather than still holding the
  // previous file.
  close_sound_file(slot);
  file_io::Handle file = file_io::no_file;
  OpenResult result = open_and_judge(dir, name, file);
  if (result.status != OpenStatus::opened) return result;
  h.file = file;
  // judge refuses counts above max_blocks, so the value fits in 32 bits.
  h.blocks = static_cast<std::uint32_t>(result.info.blocks);
  return result;
}

OpenResult check_sound_file(const std::filesystem::path& dir, std::string_view name) {
  file_io::Handle file = file_io::no_file;
  OpenResult result = open_and_judge(dir, name, file);
  file_io::close(file);
  return result;
}

SoundPicture read_sound_picture(const std::filesystem::path& dir, std::string_view name,
                                std::size_t width) {
  SoundPicture picture;
  file_io::Handle file = file_io::no_file;
  picture.found = open_and_judge(dir, name, file);
  if (picture.found.status != OpenStatus::opened) return picture;
  // Only whole blocks are drawn: 1300 data bytes give 2 blocks, so 1024 samples, and the trailing
  // 276 bytes are never read.
  const std::uint64_t samples = picture.found.info.blocks * block_size;
  WaveformBuilder builder(samples, width);
  // Large reads: the longest sound is 33 MB, and a tip waits for it.
  std::vector<std::uint8_t> piece(256 * 1024);
  for (std::uint64_t left = samples; left > 0;) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()));
    const std::size_t got = file_io::read(file, std::span(piece.data(), want));
    // A read error or an early end of file returns 0 and stops the loop; the builder is finished
    // with fewer samples than it was sized for.
    if (got == 0) break;
    builder.add(std::span(piece.data(), got));
    left -= got;
  }
  file_io::close(file);
  picture.wave = builder.finish();
  return picture;
}

std::uint32_t sound_block_count(Slot slot) {
  return handle_of(slot).blocks;
}

bool read_sound_block(Slot slot) {
  const SoundHandle& h = handle_of(slot);
  if (h.file == file_io::no_file) return false;
  // A short read returns false, and the buffer may already be partly overwritten.
  return file_io::read(h.file, std::span(buffer_of(slot).data(), block_size)) == block_size;
}

std::span<const std::uint8_t, block_size> sound_block(Slot slot) {
  // This view is returned whether or not the last read succeeded; only its first block_size bytes
  // are ever filled.
  return std::span<const std::uint8_t, block_size>(buffer_of(slot).data(), block_size);
}

void close_sound_file(Slot slot) {
  SoundHandle& h = handle_of(slot);
  file_io::close(h.file);
  h.file = file_io::no_file;
  h.blocks = 0;
}

bool sound_file_is_open(Slot slot) {
  return handle_of(slot).file != file_io::no_file;
}

}  // namespace zapis::sound
