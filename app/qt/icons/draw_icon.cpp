// Draws the program's icon: a loudspeaker sounding, white on signal red, the
// colour of fire-alarm equipment. Writes zapis.svg and zapis-N.png for each
// size into the folder given, from one set of shapes, so the scalable picture
// and the bitmaps cannot drift apart. Run by hand after changing the drawing
// (the `zapis_draw_icon` target); its output is committed.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QString>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <string>

namespace {

// All shapes on a 256 x 256 grid.
constexpr double grid = 256;
constexpr double plate_inset = 11, plate_radius = 40, plate_border = 6;
constexpr const char* plate_fill = "#c62828";
constexpr const char* plate_edge = "#8e1b1b";
constexpr const char* ink = "#ffffff";
// The speaker: box from (44,92) to (84,164), cone out to x = 128 from y 56 to 200.
constexpr double speaker[][2] = {{44, 92}, {84, 92}, {128, 56}, {128, 200}, {84, 164}, {44, 164}};
// Sound waves: arcs about (128,128), 45 degrees either side of the horizontal.
constexpr double wave_centre = 128, wave_half_angle = 45, wave_width = 16;
constexpr double wave_radii[] = {38, 66, 94};

std::string num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  std::string s(buf);
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

std::string svg() {
  const double side = grid - 2 * plate_inset;
  std::string out =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" viewBox=\"0 0 256 "
      "256\">\n";
  out += "  <title>zapis</title>\n";
  out += "  <rect x=\"" + num(plate_inset) + "\" y=\"" + num(plate_inset) + "\" width=\"" +
         num(side) + "\" height=\"" + num(side) + "\" rx=\"" + num(plate_radius) + "\" fill=\"" +
         plate_fill + "\" stroke=\"" + plate_edge + "\" stroke-width=\"" + num(plate_border) +
         "\"/>\n";
  out += "  <path d=\"M";
  for (const auto& p : speaker) out += " " + num(p[0]) + " " + num(p[1]);
  out += " Z\" fill=\"" + std::string(ink) + "\"/>\n";
  const double a = wave_half_angle * std::numbers::pi / 180;
  for (double r : wave_radii) {
    const double x = wave_centre + r * std::cos(a), dy = r * std::sin(a);
    out += "  <path d=\"M " + num(x) + " " + num(wave_centre - dy) + " A " + num(r) + " " + num(r) +
           " 0 0 1 " + num(x) + " " + num(wave_centre + dy) + "\" fill=\"none\" stroke=\"" + ink +
           "\" stroke-width=\"" + num(wave_width) + "\" stroke-linecap=\"round\"/>\n";
  }
  out += "</svg>\n";
  return out;
}

QImage bitmap(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / grid, size / grid);
  const double side = grid - 2 * plate_inset;
  p.setPen(QPen(QColor(plate_edge), plate_border));
  p.setBrush(QColor(plate_fill));
  p.drawRoundedRect(QRectF(plate_inset, plate_inset, side, side), plate_radius, plate_radius);
  QPainterPath cone;
  cone.moveTo(speaker[0][0], speaker[0][1]);
  for (const auto& pt : speaker) cone.lineTo(pt[0], pt[1]);
  cone.closeSubpath();
  p.fillPath(cone, QColor(ink));
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(QColor(ink), wave_width, Qt::SolidLine, Qt::RoundCap));
  for (double r : wave_radii) {
    const QRectF box(wave_centre - r, wave_centre - r, 2 * r, 2 * r);
    QPainterPath wave;
    wave.arcMoveTo(box, wave_half_angle);
    wave.arcTo(box, wave_half_angle, -2 * wave_half_angle);
    p.drawPath(wave);
  }
  return image;
}

}  // namespace

int main(int argc, char* argv[]) {
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: zapis_draw_icon FOLDER\n");
    return 2;
  }
  const std::string dir = argv[1];
  std::ofstream(dir + "/zapis.svg") << svg();
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    const QString file = QString::fromStdString(dir) + QStringLiteral("/zapis-%1.png").arg(size);
    if (!bitmap(size).save(file)) {
      std::fprintf(stderr, "cannot write %s\n", file.toUtf8().constData());
      return 1;
    }
  }
  return 0;
}
