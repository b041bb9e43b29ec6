// What both Windows window suites hand the window and read from it: keys
// pressed where its focus is, files dropped as Explorer drops them, the
// entries of a popup menu that is up, a tooltip's text for a tool, a
// window's class.
#pragma once

#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <string>
#include <vector>

#include "base/text_win32.h"

namespace zapis::wintest {

// Presses `key` where the keyboard goes in `window`'s thread: its focus.
inline void press_key(HWND window, WPARAM key) {
  GUITHREADINFO gui{};
  gui.cbSize = sizeof gui;
  HWND target = window;
  if (GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &gui) && gui.hwndFocus)
    target = gui.hwndFocus;
  PostMessageW(target, WM_KEYDOWN, key, 0);
  PostMessageW(target, WM_KEYUP, key, static_cast<LPARAM>(0xC0000001u));
}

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

// The text a tooltip window holds for the tool that is `control` on `form`;
// empty when it has none.
inline std::string tool_text(HWND tooltips, HWND form, HWND control) {
  wchar_t text[512] = {};
  TTTOOLINFOW tool{};
  tool.cbSize = sizeof tool;
  tool.uFlags = TTF_IDISHWND;
  tool.hwnd = form;
  tool.uId = reinterpret_cast<UINT_PTR>(control);
  tool.lpszText = text;
  SendMessageW(tooltips, TTM_GETTEXTW, 512, reinterpret_cast<LPARAM>(&tool));
  return win32::narrow(text);
}

// The class of window `w`, in lower case.
inline std::wstring class_name(HWND w) {
  wchar_t name[64] = {};
  GetClassNameW(w, name, 64);
  std::wstring s = name;
  std::transform(s.begin(), s.end(), s.begin(), [](wchar_t c) { return std::towlower(c); });
  return s;
}

}  // namespace zapis::wintest
