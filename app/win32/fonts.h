// The window's sizes and fonts at the monitor's density: the dpi a window is
// shown at, the frame around a client area at that dpi, and caption fonts
// that show their caption whole.
#pragma once

#include <windows.h>

#include <string_view>

namespace zapis::win32 {

// The dpi the system lays `window` out for: the monitor's where the system
// scales per monitor, the system's otherwise; 96 when it says nothing.
UINT dpi_of(HWND window);

// Grows `rect`, a client area, by the frame that a window of `style` and
// `ex_style` has at `dpi`.
void adjust_window_rect(RECT& rect, DWORD style, DWORD ex_style, UINT dpi);

// A font of `family` at a character height of `pixel_height`.
HFONT create_font(std::string_view family, int pixel_height);

// A font of `family` in which `caption` is at most `room` pixels wide on
// `dc`: at `pixel_height` when it fits there, else a pixel smaller at a
// time, down to `smallest_height`, where it stops whether it fits or not.
// A `room` of 0 or less, or no `dc`, gives the font at `pixel_height`. The
// caller deletes the font.
HFONT fitted_font(HDC dc, std::string_view family, int pixel_height, std::wstring_view caption,
                  int room, int smallest_height);

}  // namespace zapis::win32
