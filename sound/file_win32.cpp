// Sound-file access on Windows.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

#include "base/text_win32.h"
#include "sound/file_io.h"

namespace zapis::sound::file_io {
namespace {

HANDLE as_handle(Handle file) {
  return reinterpret_cast<HANDLE>(file);
}

}  // namespace

Opened open_for_reading(const std::string& path) {
  const std::wstring wide = win32::widen(path);
  // Shared for reading only: while the upload runs nobody may change or
  // delete the file, and a file another program has open for writing is not
  // opened. Our own second open (the same sound as both messages) succeeds.
  const HANDLE h =
      CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    switch (e) {
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
      case ERROR_INVALID_NAME:
        return {no_file, Problem::not_found, static_cast<int>(e)};
      case ERROR_SHARING_VIOLATION:
      case ERROR_LOCK_VIOLATION:
        return {no_file, Problem::busy, static_cast<int>(e)};
      case ERROR_ACCESS_DENIED: {
        // A folder fails so too, since opening one needs
        // FILE_FLAG_BACKUP_SEMANTICS.
        const DWORD attributes = GetFileAttributesW(wide.c_str());
        const bool folder =
            attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
        return {no_file, folder ? Problem::is_folder : Problem::no_access, static_cast<int>(e)};
      }
      default:
        return {no_file, Problem::other, static_cast<int>(e)};
    }
  }
  // A named pipe or a device opens as a file does; neither holds a sound.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return {no_file, Problem::not_regular, 0};
  }
  return {reinterpret_cast<Handle>(h), Problem::none, 0};
}

std::size_t read(Handle file, std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(out.size() - done);
    if (!ReadFile(as_handle(file), out.data() + done, want, &got, nullptr) || got == 0) break;
    done += got;
  }
  return done;
}

std::uint64_t remaining(Handle file) {
  LARGE_INTEGER size{};
  LARGE_INTEGER pos{};
  const LARGE_INTEGER zero{};
  if (!GetFileSizeEx(as_handle(file), &size) ||
      !SetFilePointerEx(as_handle(file), zero, &pos, FILE_CURRENT) || size.QuadPart < pos.QuadPart)
    return 0;
  return static_cast<std::uint64_t>(size.QuadPart - pos.QuadPart);
}

bool skip(Handle file, std::uint64_t count) {
  const std::uint64_t left = remaining(file);
  LARGE_INTEGER step{};
  step.QuadPart = static_cast<LONGLONG>(count < left ? count : left);
  SetFilePointerEx(as_handle(file), step, nullptr, FILE_CURRENT);
  return count <= left;
}

void close(Handle file) {
  if (file != no_file) CloseHandle(as_handle(file));
}

}  // namespace zapis::sound::file_io
