// The record's file as the system holds it: open and held by this run
// alone, grown only by whole rows. record_file_posix.cpp,
// record_file_win32.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace zapis::cli::record_file {

using Handle = std::intptr_t;
inline constexpr Handle no_file = -1;

struct Opened {
  Handle file = no_file;
  std::uint64_t size = 0;       // its length when opened
  bool held_elsewhere = false;  // another run holds it: not opened
  std::string reason;           // why it could not be opened, UTF-8
};

// Opens `path` for writing, made if missing, and holds it so that no other
// run can open it the same way until close().
Opened open_held(const std::filesystem::path& path);

// Writes `bytes` at `at` (the end of the file's whole rows). When not all of
// them could be written, the file is cut back to `at`, so it never ends in
// part of a row, and the reason is given in `reason`.
bool write_whole(Handle file, std::uint64_t at, std::string_view bytes, std::string& reason);

void close(Handle file);

}  // namespace zapis::cli::record_file
