// Platform file access for the sound files: an open for reading that keeps
// writers out, reads, and close; and for a converted sound, a new file written
// beside its final place and then put there in one step. Paths reach the
// system in its own spelling (UTF-16 on Windows), never made into text and
// back on the way. file_posix.cpp and file_win32.cpp define it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zapis::sound::file_io {

using Handle = std::intptr_t;
inline constexpr Handle no_file = -1;

// Why a file could not be opened.
enum class Problem {
  none,
  not_found,      // no such file (or folder on the way)
  no_access,      // the user may not read it
  busy,           // another program holds it (has it open for writing, or locked)
  is_folder,      // a folder of that name
  not_regular,    // a pipe, a device, a socket: nothing to read a sound from
  name_too_long,  // the name, or the path, is longer than the system takes
  other,
};

struct Opened {
  Handle file = no_file;
  Problem problem = Problem::none;
  int os_code = 0;  // errno or GetLastError(), taken at the failing call
};

// Opens `path` for reading, never waiting (a FIFO does not block the
// open), and only when it is a regular file. While it is open no program may
// change it: Windows shares it for reading only; elsewhere a shared lock keeps
// out programs that lock for writing. Two opens of the same file by this
// program both succeed (one sound may serve as both messages).
Opened open_for_reading(const std::filesystem::path& path);

// Reads up to out.size() bytes at the current position; short at the end of
// the file or on a read error.
std::size_t read(Handle file, std::span<std::uint8_t> out);

// Moves the position on by `count`; false when that passes the end.
bool skip(Handle file, std::uint64_t count);

// Bytes from the current position to the end of the file.
std::uint64_t remaining(Handle file);

// Moves the position to `offset` bytes from the start; false when the system
// refuses. A position past the end reads nothing.
bool seek(Handle file, std::uint64_t offset);

// Closes an open handle; nothing for no_file.
void close(Handle file);

// Which file a name stood for, and as what: the same file changed in place
// has another size or modification time, and another file put under the
// name (a copy, a move) another device or file number.
struct Identity {
  std::uint64_t device = 0;  // the device, or on Windows the volume's serial number
  std::uint64_t file = 0;    // the inode, or on Windows the file index
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // in the system's own units
  friend bool operator==(const Identity&, const Identity&) = default;
};

// The identity of the file open as `file`; nullopt when the system says none.
std::optional<Identity> identity_of(Handle file);

// The identity of the file at `path`, links followed; nullopt when there is
// none.
std::optional<Identity> identity_at(const std::filesystem::path& path);

// A new file for writing, made beside the file it is to replace.
struct Created {
  Handle file = no_file;
  // not_found: the folder is not there (or is no folder); no_access: the
  // folder takes no new file (no right to it, a read-only disk);
  // name_too_long: the folder's path is too long for the system.
  Problem problem = Problem::none;
  int os_code = 0;             // errno or GetLastError(), taken at the failing call
  std::filesystem::path path;  // the new file's
};

// Makes a new, empty file in the folder of `final_path` under a name
// no file there has yet, ".<name>.zapis-XXXXXX": hidden, and with an ending
// no program takes for a sound, so that one left by a killed run is never
// picked up as one. A name too long to carry the suffix is shortened in it
// (at a character boundary). The file is open for writing, reading and
// seeking, readable by its owner only (0600) and kept from other programs
// until it is closed where the system allows.
//
// The file is held while it is open: from the moment its name exists until
// it is put in place or closed (an exclusive lock on POSIX, the handle that
// shares nothing on Windows), and the system lets go of it for a program
// that is killed. Before making it, the files of that kind in the folder
// that nobody holds, left by a run that was killed, are removed.
Created create_beside(const std::filesystem::path& final_path);

// Removes from `folder` every file create_beside made there that no
// program holds any more; the others are left alone.
void remove_left_behind(const std::filesystem::path& folder);

// A new file in `folder` for a program's own use, that no other
// program sees: it has no name once made (POSIX) or goes when closed
// (Windows, where the system closes it also for a program that was killed),
// so nothing is ever left behind. Open for writing, reading and seeking;
// problem and os_code as for create_beside.
Created create_scratch(const std::filesystem::path& folder);

// Whether `name` (a file name, UTF-8) is one create_beside makes.
bool is_made_beside(std::string_view name);

// Writes all of `bytes` at the current position. 0 when written, otherwise
// the system's error code (a full disk); the file then holds part of them.
int write(Handle file, std::span<const std::uint8_t> bytes);

// What commit and commit_new give, besides 0 and the system's error codes
// (which are all above 0).
inline constexpr int replaced_meanwhile = -2;  // the file at final_path is not `expected`
inline constexpr int name_taken = -3;          // a file has that name already

// Flushes `file` to the disk, closes it, and puts `temp_path` in place of
// `final_path` in one step, replacing a file there: a reader sees the old
// file or the new one, never a part. The file then has the rights of the
// file it replaced, or those any new file of the user's gets. With
// `expected`, only while the file at `final_path` is still that one, looked
// at after the flush, just before the move; otherwise replaced_meanwhile and
// nothing is moved. 0 when done, otherwise the system's error code;
// `temp_path` is then still there (closed) and `final_path` unchanged.
int commit(Handle file, const std::filesystem::path& temp_path,
           const std::filesystem::path& final_path,
           const std::optional<Identity>& expected = std::nullopt);

// As commit, but only where no file has the name `final_path` (name_taken
// otherwise), which is never replaced; the file keeps the rights a new file
// of the user's gets.
int commit_new(Handle file, const std::filesystem::path& temp_path,
               const std::filesystem::path& final_path);

// Removes a file, such as a new one that is not to be kept; nothing when it
// is not there.
void remove(const std::filesystem::path& path);

// The system's message for an error code, UTF-8.
std::string os_text(int os_code);

}  // namespace zapis::sound::file_io
