// Platform file access for the sound files: exclusive open for reading,
// sequential reads, and close. file_posix.cpp and file_win32.cpp define it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace zapis::sound::file_io {

using Handle = std::intptr_t;
inline constexpr Handle no_file = -1;

// Opens `path` (UTF-8) for reading, with no other opener allowed while it is
// open: Windows share mode 0; elsewhere an exclusive non-blocking lock. Also
// fails for a folder. no_file on any failure.
Handle open_exclusive(const std::string& path);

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
