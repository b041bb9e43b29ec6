// The window's icon: its pictures decoded straight from the PNG files built
// into the program give exactly what Qt's own image reader gives for them,
// and a damaged file gives no picture rather than a wrong one.
#include "app/qt/window_icon.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QString>
#include <algorithm>
#include <string>

namespace zapis {
namespace {

QByteArray resource(int size) {
  QFile file(QStringLiteral(":/zapis/icons/zapis-%1.png").arg(size));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << size;
  return file.readAll();
}

// The same picture as Qt decodes it, in the decoder's format, to compare
// pixel for pixel.
QImage as_qt_reads_it(const QByteArray& png) {
  return QImage::fromData(png, "PNG").convertToFormat(QImage::Format_RGBA8888);
}

QByteArray png_of(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(image.save(&buffer, "PNG"));
  return bytes;
}

TEST(WindowIcon, EachBuiltInPictureDecodesAsQtDecodesIt) {
  for (int size : qt::window_icon_sizes) {
    SCOPED_TRACE(size);
    const QByteArray png = resource(size);
    const QImage decoded = qt::decode_png(png);
    ASSERT_FALSE(decoded.isNull());
    EXPECT_EQ(decoded.size(), QSize(size, size));
    EXPECT_EQ(decoded, as_qt_reads_it(png));
  }
}

TEST(WindowIcon, HasOnePicturePerSize) {
  const QIcon icon = qt::window_icon();
  QList<QSize> expected;
  for (int size : qt::window_icon_sizes) expected << QSize(size, size);
  QList<QSize> sizes = icon.availableSizes();
  std::sort(sizes.begin(), sizes.end(),
            [](const QSize& a, const QSize& b) { return a.width() < b.width(); });
  EXPECT_EQ(sizes, expected);
  // The picture at each size is the file's own, not a scaled neighbour.
  for (int size : qt::window_icon_sizes) {
    SCOPED_TRACE(size);
    EXPECT_EQ(icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_RGBA8888),
              as_qt_reads_it(resource(size)));
  }
}

// Files in the pixel formats PNG has besides the icons' own: each one with
// 8-bit samples is turned into unpremultiplied 8-bit RGBA with the colours Qt
// reads from it; one with 16-bit samples is refused rather than given other
// colours.
struct FormatCase {
  const char* name;
  QImage::Format format;
  bool decodes;
};

class PngFormat : public testing::TestWithParam<FormatCase> {};

TEST_P(PngFormat, DecodesToTheColoursQtReads) {
  QImage source(7, 5, QImage::Format_ARGB32);
  for (int y = 0; y < source.height(); ++y)
    for (int x = 0; x < source.width(); ++x)
      source.setPixel(x, y, qRgba(x * 36, y * 60, 255 - x * 30, 255 - y * 40));
  const QByteArray png = png_of(source.convertToFormat(GetParam().format));
  const QImage decoded = qt::decode_png(png);
  if (!GetParam().decodes) {
    EXPECT_TRUE(decoded.isNull());
    return;
  }
  ASSERT_FALSE(decoded.isNull());
  EXPECT_EQ(decoded.format(), QImage::Format_RGBA8888);
  EXPECT_EQ(decoded, as_qt_reads_it(png));
}

INSTANTIATE_TEST_SUITE_P(WindowIcon, PngFormat,
                         testing::Values(FormatCase{"colour_with_alpha", QImage::Format_ARGB32,
                                                    true},
                                         FormatCase{"colour", QImage::Format_RGB32, true},
                                         FormatCase{"grey", QImage::Format_Grayscale8, true},
                                         FormatCase{"palette", QImage::Format_Indexed8, true},
                                         FormatCase{"sixteen_bit", QImage::Format_RGBA64, false}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(WindowIcon, ADamagedFileGivesNoPicture) {
  const QByteArray whole = resource(32);
  struct Damage {
    const char* name;
    QByteArray bytes;
  };
  QByteArray flipped = whole;
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x5a);
  const Damage cases[] = {
      {"empty", QByteArray()},
      {"not_a_png", QByteArray("GIF89a not a png at all")},
      {"cut_in_its_header", whole.left(20)},
      {"cut_in_its_pixels", whole.left(whole.size() / 2)},
      {"a_byte_changed_in_its_pixels", flipped},
  };
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.name);
    EXPECT_TRUE(qt::decode_png(d.bytes).isNull());
  }
}

}  // namespace
}  // namespace zapis
