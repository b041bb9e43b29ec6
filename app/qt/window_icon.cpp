#include "app/qt/window_icon.h"

#include <png.h>

#include <QCoreApplication>
#include <QFile>
#include <QPixmap>
#include <QString>
#include <utility>

#include "app/qt/application.h"

namespace zapis::qt {

// The pictures are decoded with libpng, which Qt itself uses for PNG and so
// costs nothing more to load, rather than through QImageReader: that one
// first looks at every image format plugin installed and loads them (GIF,
// ICO, JPEG with libjpeg, ...), a cost the window paid on every start
// before it could appear.
QImage decode_png(QByteArrayView bytes) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&png, bytes.data(), static_cast<png_size_t>(bytes.size())) ==
      0)
    return {};
  // libpng takes 16-bit samples as linear light and turns them into sRGB
  // ones on the way to 8 bits, which gives other colours than the file's
  // own; the icons are drawn with 8-bit samples.
  if ((png.format & PNG_FORMAT_FLAG_LINEAR) != 0) {
    png_image_free(&png);
    return {};
  }
  png.format = PNG_FORMAT_RGBA;
  QImage image(static_cast<int>(png.width), static_cast<int>(png.height), QImage::Format_RGBA8888);
  if (image.isNull()) {
    png_image_free(&png);
    return {};
  }
  // One byte per component at this format, so the stride in components is
  // the stride in bytes.
  const auto stride = static_cast<png_int_32>(image.bytesPerLine());
  if (png_image_finish_read(&png, nullptr, image.bits(), stride, nullptr) == 0) return {};
  return image;
}

std::vector<QImage> window_icon_pictures() {
  std::vector<QImage> pictures;
  for (int size : window_icon_sizes) {
    QFile file(QStringLiteral(":/zapis/icons/zapis-%1.png").arg(size));
    if (!file.open(QIODevice::ReadOnly)) continue;
    QImage image = decode_png(file.readAll());
    if (!image.isNull()) pictures.push_back(std::move(image));
  }
  return pictures;
}

QIcon window_icon() {
  const auto* app = dynamic_cast<const Application*>(QCoreApplication::instance());
  QIcon icon;
  for (const QImage& picture :
       app != nullptr ? app->window_icon_pictures() : window_icon_pictures())
    icon.addPixmap(QPixmap::fromImage(picture));
  return icon;
}

}  // namespace zapis::qt
