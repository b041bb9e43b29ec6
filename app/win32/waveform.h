// A sound's waveform drawn with GDI, as the upload buttons' tips show it.
#pragma once

#include <windows.h>

#include "sound/waveform.h"

namespace zapis::win32 {

// The strip's size at 96 dpi.
inline constexpr int waveform_width = 320;
inline constexpr int waveform_height = 44;

// Draws `wave` into `strip` of `dc`: a white strip in a grey frame `edge`
// pixels wide, one bar per column from its lowest to its highest sample
// around the silence line, clipped columns red with red marks at the strip's
// edges, the silence at the ends shaded grey. `wave` has one column per
// pixel of the strip's width, or none (a sound without samples: the empty
// strip).
void draw_waveform(HDC dc, const RECT& strip, const sound::Waveform& wave, int edge);

}  // namespace zapis::win32
