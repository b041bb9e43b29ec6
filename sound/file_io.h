// Platform file access for the sound files: an open for reading that keeps
// writers out, sequential reads, and close. file_posix.cpp and file_win32.cpp
// define it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace zapis::sound::file_io {

using Handle = std::intptr_t;
inline constexpr Handle no_file = -1;

// Why a file could not be opened.
enum class Problem {
  none,
  not_found,    // no such file (or folder on the way)
  no_access,    // the user may not read it
  busy,         // another program holds it (has it open for writing, or locked)
  is_folder,    // a folder of that name
  not_regular,  // a pipe, a device, a socket: nothing to read a sound from
  other,
};

struct Opened {
  Handle file = no_file;
  Problem problem = Problem::none;
  int os_code = 0;  // errno or GetLastError(), taken at the failing call
};

// Opens `path` (UTF-8) for reading, never waiting (a FIFO does not block the
// open), and only when it is a regular file. While it is open no program may
// change it: Windows shares it for reading only; elsewhere a shared lock keeps
// out programs that lock for writing. Two opens of the same file by this
// program both succeed (one sound may serve as both messages).
Opened open_for_reading(const std::string& path);

// Reads up to out.size() bytes at the current position; short at the end of
// the file or on a read error.
std::size_t read(Handle file, std::span<std::uint8_t> out);

// Moves the position on by `count`; false when that passes the end.
bool skip(Handle file, std::uint64_t count);

// Bytes from the current position to the end of the file.
std::uint64_t remaining(Handle file);

// Closes an open handle; nothing for no_file.
void close(Handle file);

}  // namespace zapis::sound::file_io
