// What the shell and the menu system hand the window in the Windows window
// tests: files dropped as Explorer drops them, and the entries of a popup
// menu that is up.
#pragma once

#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/text_win32.h"

namespace zapis::wintest {

// `files` as Explorer hands them to the window that they are let go on, at
// `at` in its client area.
inline HDROP drop_of(const std::vector<std::filesystem::path>& files, POINT at = {0, 0}) {
  std::wstring names;
  for (const auto& file : files) {
    names += file.wstring();
    names.push_back(L'\0');
  }
  names.push_back(L'\0');
  const std::size_t size = sizeof(DROPFILES) + names.size() * sizeof(wchar_t);
  const HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
  auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
  drop->pFiles = sizeof(DROPFILES);
  drop->pt = at;
  drop->fNC = FALSE;
  drop->fWide = TRUE;
  std::memcpy(reinterpret_cast<char*>(drop) + sizeof(DROPFILES), names.data(),
              names.size() * sizeof(wchar_t));
  GlobalUnlock(memory);
  return static_cast<HDROP>(memory);
}

// The entries of a popup menu that is up, as its window shows them; a
// separator is an empty entry.
inline std::vector<std::string> menu_entries(HWND menu_window) {
  const auto menu = reinterpret_cast<HMENU>(SendMessageW(menu_window, MN_GETHMENU, 0, 0));
  std::vector<std::string> entries;
  for (int i = 0; i < GetMenuItemCount(menu); ++i) {
    wchar_t text[128] = {};
    GetMenuStringW(menu, static_cast<UINT>(i), text, 128, MF_BYPOSITION);
    entries.push_back(win32::narrow(text));
  }
  return entries;
}

}  // namespace zapis::wintest
