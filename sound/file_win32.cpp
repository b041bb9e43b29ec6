// Sound-file access on Windows.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/text_win32.h"
#include "sound/file_io.h"

namespace zapis::sound::file_io {
namespace {

HANDLE as_handle(Handle file) {
  return reinterpret_cast<HANDLE>(file);
}

constexpr std::size_t suffix_length = 6;

// `name` cut so that "." + it + ".zapis-" and the suffix still fit the 255
// UTF-16 units a name may have, never between the two halves of a pair.
std::wstring short_name(std::wstring name) {
  constexpr std::size_t room = 255 - 1 - 7 - suffix_length;
  if (name.size() <= room) return name;
  std::size_t cut = room;
  if (name[cut] >= 0xDC00 && name[cut] <= 0xDFFF) --cut;
  name.resize(cut);
  return name;
}

}  // namespace

Opened open_for_reading(const std::filesystem::path& path) {
  const std::wstring& wide = path.native();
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

bool seek(Handle file, std::uint64_t offset) {
  LARGE_INTEGER to{};
  to.QuadPart = static_cast<LONGLONG>(offset);
  return SetFilePointerEx(as_handle(file), to, nullptr, FILE_BEGIN) != 0;
}

void close(Handle file) {
  if (file != no_file) CloseHandle(as_handle(file));
}

std::optional<Identity> identity_of(Handle file) {
  BY_HANDLE_FILE_INFORMATION i{};
  if (!GetFileInformationByHandle(as_handle(file), &i)) return std::nullopt;
  return Identity{i.dwVolumeSerialNumber,
                  (static_cast<std::uint64_t>(i.nFileIndexHigh) << 32) | i.nFileIndexLow,
                  (static_cast<std::uint64_t>(i.nFileSizeHigh) << 32) | i.nFileSizeLow,
                  static_cast<std::int64_t>(
                      (static_cast<std::uint64_t>(i.ftLastWriteTime.dwHighDateTime) << 32) |
                      i.ftLastWriteTime.dwLowDateTime)};
}

std::optional<Identity> identity_at(const std::filesystem::path& path) {
  // No rights asked and everything shared: looking must not get in the way
  // of the program that holds the file.
  const HANDLE h =
      CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  const std::optional<Identity> id = identity_of(reinterpret_cast<Handle>(h));
  CloseHandle(h);
  return id;
}

void remove_left_behind(const std::filesystem::path& folder) {
  // The writer's handle shares nothing, so a file still being written
  // refuses to be deleted (a sharing violation); one whose writer was killed
  // was let go by the system and goes.
  std::wstring prefix = folder.native();
  if (!prefix.empty() && prefix.back() != L'\\' && prefix.back() != L'/') prefix += L'\\';
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW((prefix + L".*.zapis-*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    if (is_made_beside(win32::narrow(found.cFileName)))
      DeleteFileW((prefix + found.cFileName).c_str());
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

namespace {

Created create_new(const std::wstring& target, DWORD share, DWORD flags) {
  const std::size_t slash = target.find_last_of(L"\\/");
  const std::wstring folder = slash == std::wstring::npos ? L"" : target.substr(0, slash + 1);
  // A name the system cannot take would be found out only when the new
  // file is put in place, after all the work.
  if (target.size() - folder.size() > 255)
    return {no_file, Problem::name_too_long, static_cast<int>(ERROR_FILENAME_EXCED_RANGE), {}};
  const std::wstring stem =
      L"." + short_name(target.substr(slash == std::wstring::npos ? 0 : slash + 1)) + L".zapis-";
  unsigned long long seed =
      GetTickCount64() ^ static_cast<unsigned long long>(GetCurrentProcessId()) << 32;
  for (int attempt = 0; attempt < 100; ++attempt) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    // Six hex digits, spelled out here: the C runtime's wide printf does
    // not take %llx on every Windows.
    std::wstring suffix;
    for (int shift = 60; shift >= 40; shift -= 4)
      suffix += L"0123456789abcdef"[(seed >> shift) & 0xF];
    const std::wstring path = folder + stem + suffix;
    // CREATE_NEW makes the open itself the test for a free name.
    const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, share,
                                 nullptr, CREATE_NEW, flags, nullptr);
    if (h != INVALID_HANDLE_VALUE) return {reinterpret_cast<Handle>(h), Problem::none, 0, path};
    const DWORD e = GetLastError();
    if (e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS) continue;
    switch (e) {
      case ERROR_PATH_NOT_FOUND:
      case ERROR_FILE_NOT_FOUND:
      case ERROR_INVALID_NAME:
      case ERROR_DIRECTORY:
        return {no_file, Problem::not_found, static_cast<int>(e), {}};
      case ERROR_ACCESS_DENIED:
      case ERROR_WRITE_PROTECT:
        return {no_file, Problem::no_access, static_cast<int>(e), {}};
      case ERROR_FILENAME_EXCED_RANGE:
        return {no_file, Problem::name_too_long, static_cast<int>(e), {}};
      default:
        return {no_file, Problem::other, static_cast<int>(e), {}};
    }
  }
  return {no_file, Problem::other, static_cast<int>(ERROR_FILE_EXISTS), {}};
}

}  // namespace

Created create_beside(const std::filesystem::path& final_path) {
  const std::wstring& target = final_path.native();
  const std::size_t slash = target.find_last_of(L"\\/");
  remove_left_behind(slash == std::wstring::npos ? std::wstring() : target.substr(0, slash));
  // No sharing: nobody reads the file before it is whole, and nobody
  // deletes it while it is open.
  return create_new(target, 0, FILE_ATTRIBUTE_NORMAL);
}

Created create_scratch(const std::filesystem::path& folder) {
  // Deleted by the system when the last handle goes, which it closes itself
  // for a program that is killed; FILE_SHARE_DELETE is what that flag asks.
  return create_new(folder.native() + L"\\pass", FILE_SHARE_DELETE,
                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE);
}

bool is_made_beside(std::string_view name) {
  constexpr std::string_view mark = ".zapis-";
  return name.size() > 1 + mark.size() + suffix_length && name[0] == '.' &&
         name.substr(name.size() - suffix_length - mark.size(), mark.size()) == mark;
}

int write(Handle file, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD put = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    if (!WriteFile(as_handle(file), bytes.data() + done, want, &put, nullptr))
      return static_cast<int>(GetLastError());
    if (put == 0) return static_cast<int>(ERROR_DISK_FULL);
    done += put;
  }
  return 0;
}

namespace {

int closed(Handle file, DWORD e) {
  if (!CloseHandle(as_handle(file)) && e == 0) e = GetLastError();
  return static_cast<int>(e);
}

// Renames the file through its own handle (opened with DELETE), so that it
// stays held, and out of another program's sweep, until it has its name.
bool rename_open(Handle file, const std::wstring& to, bool replace) {
  const std::size_t bytes = sizeof(FILE_RENAME_INFO) + to.size() * sizeof(wchar_t);
  std::vector<unsigned char> buffer(bytes, 0);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = replace ? TRUE : FALSE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(to.size() * sizeof(wchar_t));
  std::memcpy(info->FileName, to.data(), to.size() * sizeof(wchar_t));
  return SetFileInformationByHandle(as_handle(file), FileRenameInfo, info,
                                    static_cast<DWORD>(bytes)) != 0;
}

// In one step, in the same folder, so no copy is ever made: by the handle
// where the system can, else (the handle closed first) by the names.
int move_into_place(Handle file, const std::filesystem::path& temp_path,
                    const std::filesystem::path& final_path, bool replace) {
  const std::wstring& to = final_path.native();
  if (rename_open(file, to, replace)) return closed(file, 0);
  const DWORD by_handle = GetLastError();
  if (by_handle == ERROR_ALREADY_EXISTS || by_handle == ERROR_FILE_EXISTS) {
    closed(file, 0);
    return name_taken;
  }
  if (const int e = closed(file, 0); e != 0) return e;
  if (MoveFileExW(temp_path.c_str(), to.c_str(),
                  (replace ? MOVEFILE_REPLACE_EXISTING : 0) | MOVEFILE_WRITE_THROUGH))
    return 0;
  const DWORD e = GetLastError();
  return e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS ? name_taken : static_cast<int>(e);
}

}  // namespace

int commit(Handle file, const std::filesystem::path& temp_path,
           const std::filesystem::path& final_path, const std::optional<Identity>& expected) {
  // Without the flush a crash soon after the move could leave the new name on
  // a file whose data never reached the disk.
  if (!FlushFileBuffers(as_handle(file))) return closed(file, GetLastError());
  if (expected && identity_at(final_path) != expected) return closed(file, 0), replaced_meanwhile;
  return move_into_place(file, temp_path, final_path, true);
}

int commit_new(Handle file, const std::filesystem::path& temp_path,
               const std::filesystem::path& final_path) {
  if (!FlushFileBuffers(as_handle(file))) return closed(file, GetLastError());
  return move_into_place(file, temp_path, final_path, false);
}

void remove(const std::filesystem::path& path) {
  DeleteFileW(path.c_str());
}

std::string os_text(int os_code) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(os_code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message(text ? text : L"", n);
  LocalFree(text);
  // The system ends its messages with a full stop and a line break.
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                              message.back() == L' ' || message.back() == L'.'))
    message.pop_back();
  return win32::narrow(message);
}

}  // namespace zapis::sound::file_io
