#include <windows.h>

#include "base/reasons.h"
#include "base/text_win32.h"
#include "cli/upload/record_file.h"

namespace zapis::cli::record_file {
namespace {

std::string reason_of(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring wide = n && text ? std::wstring(text, n) : L"";
  if (text) LocalFree(text);
  while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L'.'))
    wide.pop_back();
  return wide.empty() ? "код " + std::to_string(code) : russian_reason(win32::narrow(wide));
}

HANDLE handle_of(Handle file) {
  return reinterpret_cast<HANDLE>(file);
}

}  // namespace

Opened open_held(const std::filesystem::path& path) {
  Opened opened;
  // Others may read it (a spreadsheet showing it meanwhile), but no second
  // run may write it: it gets a sharing violation.
  const HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    opened.held_elsewhere = code == ERROR_SHARING_VIOLATION;
    opened.reason = reason_of(code);
    return opened;
  }
  // Only a file on a disk takes rows: a pipe, a console, a device (CON,
  // NUL, a COM port) would keep none of them.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    opened.reason = "не обычный файл";
    CloseHandle(h);
    return opened;
  }
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(h, &size)) {
    opened.reason = reason_of(GetLastError());
    CloseHandle(h);
    return opened;
  }
  opened.file = reinterpret_cast<Handle>(h);
  opened.size = static_cast<std::uint64_t>(size.QuadPart);
  return opened;
}

bool write_whole(Handle file, std::uint64_t at, std::string_view bytes, std::string& reason) {
  const HANDLE h = handle_of(file);
  std::size_t done = 0;
  while (done < bytes.size()) {
    OVERLAPPED where{};
    const std::uint64_t offset = at + done;
    where.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    where.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD n = 0;
    if (!WriteFile(h, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &n, &where) ||
        n == 0) {
      reason = reason_of(GetLastError());
      // What part of the row got in goes again: the next row must not be
      // glued to a fragment.
      LARGE_INTEGER end{};
      end.QuadPart = static_cast<LONGLONG>(at);
      if (SetFilePointerEx(h, end, nullptr, FILE_BEGIN)) SetEndOfFile(h);
      return false;
    }
    done += n;
  }
  FlushFileBuffers(h);
  return true;
}

void close(Handle file) {
  if (file != no_file) CloseHandle(handle_of(file));
}

}  // namespace zapis::cli::record_file
