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

Handle open_exclusive(const std::string& path) {
  // Share mode 0: while the upload runs nobody else may open, change or
  // delete the file, and a file another program has open is not opened. A
  // folder fails here too, since it needs FILE_FLAG_BACKUP_SEMANTICS.
  const HANDLE h =
      CreateFileW(win32::widen(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return no_file;
  return reinterpret_cast<Handle>(h);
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
