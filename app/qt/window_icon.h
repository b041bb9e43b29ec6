// The window's icon, made from the PNG pictures built into the program.
#pragma once

#include <QByteArrayView>
#include <QIcon>
#include <QImage>
#include <vector>

namespace zapis::qt {

// The sizes the icon is drawn in, the ones desktops ask for most; Qt scales
// the nearest one for any other.
inline constexpr int window_icon_sizes[] = {16, 24, 32, 48, 64, 128, 256};

// The icon's pictures, one per size in window_icon_sizes, decoded from the
// files built into the program; a picture that cannot be read is left out.
// May run on any thread, also before the application object exists.
std::vector<QImage> window_icon_pictures();

// The icon made of window_icon_pictures(): those the application object
// decoded while it started, or, without one, decoded now.
QIcon window_icon();

// Decodes the PNG file in `bytes` into an image of 8-bit red, green, blue and
// alpha, unpremultiplied, from any of PNG's pixel formats with samples of at
// most 8 bits. A null image when `bytes` is not a whole, readable PNG file,
// or has 16-bit samples.
QImage decode_png(QByteArrayView bytes);

}  // namespace zapis::qt
