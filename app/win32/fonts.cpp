// Sizes and fonts of the Windows window at the monitor's density.
#include "app/win32/fonts.h"

#include <string>

#include "base/text_win32.h"

namespace zapis::win32 {

// Both calls exist from Windows 10 (1607) on; before that the window is laid
// out for the system's dpi, which is what such a system scales to anyway.
UINT dpi_of(HWND window) {
  using Fn = UINT(WINAPI*)(HWND);
  static const auto fn = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (fn)
    if (const UINT dpi = fn(window)) return dpi;
  const HDC dc = GetDC(window);
  const int dpi = GetDeviceCaps(dc, LOGPIXELSY);
  ReleaseDC(window, dc);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

void adjust_window_rect(RECT& rect, DWORD style, DWORD ex_style, UINT dpi) {
  using Fn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  static const auto fn = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleW(L"user32.dll"), "AdjustWindowRectExForDpi")));
  if (!fn || !fn(&rect, style, FALSE, ex_style, dpi))
    AdjustWindowRectEx(&rect, style, FALSE, ex_style);
}

HFONT create_font(std::string_view family, int pixel_height) {
  const std::wstring face = widen(family);
  // A negative height asks for the character height, as the form gives it.
  return CreateFontW(-pixel_height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                     DEFAULT_PITCH | FF_DONTCARE, face.c_str());
}

HFONT fitted_font(HDC dc, std::string_view family, int pixel_height, std::wstring_view caption,
                  int room, int smallest_height) {
  HFONT font = create_font(family, pixel_height);
  if (room <= 0 || !dc) return font;
  // The form was laid out with Windows' own Tahoma. Another build of the
  // face (Wine's), or a substitute, can run a little wider: rather than cut
  // a caption off, it is set a pixel smaller until it fits.
  for (int height = pixel_height;;) {
    const HGDIOBJ old = SelectObject(dc, font);
    SIZE extent{};
    GetTextExtentPoint32W(dc, caption.data(), static_cast<int>(caption.size()), &extent);
    SelectObject(dc, old);
    if (extent.cx <= room || height <= smallest_height) return font;
    DeleteObject(font);
    font = create_font(family, --height);
  }
}

}  // namespace zapis::win32
