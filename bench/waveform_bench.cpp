// The picture of the longest sound the board takes (65535 blocks, 33.5 MB):
// read and summed up from its file, then drawn into the tip's pixmap, as an
// upload button's tip does it. Prints its figures; the goal is at most 0.5 s.
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/qt/sounds_tip.h"
#include "protocol/prepare.h"
#include "sound/sound_files.h"
#include "sound/wav.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A board file of the longest length: a tone whose level swells and falls,
// with a clipped stretch now and then, so every path of the summary runs.
void write_longest(const std::filesystem::path& file) {
  const std::uint32_t n = zapis::sound::max_blocks * zapis::sound::block_size;
  const auto header = zapis::sound::canonical_header(n);
  std::vector<std::uint8_t> data(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    const double level = 0.5 + 0.5 * std::sin(i / 40000.0);
    double v = 127.0 * level * std::sin(i * 0.07);
    if ((i / 320000) % 7 == 3) v *= 1.6;
    data[i] = static_cast<std::uint8_t>(std::clamp(std::lround(128 + v), 0L, 255L));
  }
  std::ofstream f(file, std::ios::binary);
  f.write(reinterpret_cast<const char*>(header.data()),
          static_cast<std::streamsize>(header.size()));
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

struct Figures {
  double min = 0, median = 0, max = 0;
};

Figures figures_of(std::vector<double> t) {
  std::sort(t.begin(), t.end());
  return {t.front(), t[t.size() / 2], t.back()};
}

void print(const char* what, const Figures& f) {
  std::printf("%-58s %7.1f %7.1f %7.1f ms\n", what, f.min * 1000, f.median * 1000, f.max * 1000);
}

}  // namespace

int main(int argc, char** argv) {
  // Drawing needs no display: the offscreen platform unless one is named.
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QGuiApplication app(argc, argv);
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("zapis-waveform-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  write_longest(dir / "PPK1.wav");
  std::filesystem::copy_file(dir / "PPK1.wav", dir / "PPK2.wav");
  const std::size_t columns = zapis::qt::waveform_width;
  const QSize strip(zapis::qt::waveform_width, zapis::qt::waveform_height);
  constexpr int runs = 15;

  std::vector<double> summary, drawing, whole, pair;
  std::uint64_t samples = 0;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    const zapis::sound::SoundPicture p = zapis::sound::read_sound_picture(dir, "PPK1.wav", columns);
    const double summed = seconds_since(start);
    const auto drawn_from = Clock::now();
    const QPixmap pixmap = zapis::qt::waveform_pixmap(p.wave, strip, 1.0);
    drawing.push_back(seconds_since(drawn_from));
    summary.push_back(summed);
    whole.push_back(seconds_since(start));
    samples = p.wave.samples;
    if (pixmap.isNull()) return 1;
  }
  // The pair button's tip with both messages at the longest: both files
  // judged, read, summed up and drawn.
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    const auto sounds =
        zapis::protocol::tip_sounds(zapis::protocol::UploadKind::messages, dir, columns);
    for (const auto& s : sounds) {
      const QPixmap pixmap = zapis::qt::waveform_pixmap(s.picture.wave, strip, 1.0);
      if (pixmap.isNull()) return 1;
    }
    pair.push_back(seconds_since(start));
  }
  std::filesystem::remove_all(dir);

  std::printf("waveform of %u blocks (%llu samples, %.1f MB), %zu columns, %d runs, warm cache\n",
              zapis::sound::max_blocks, static_cast<unsigned long long>(samples),
              static_cast<double>(samples) / 1e6, columns, runs);
  std::printf("%-58s %7s %7s %7s\n", "", "min", "median", "max");
  print("(a) read and summed up from the file", figures_of(summary));
  print("(b) drawn into the pixmap", figures_of(drawing));
  print("(c) the two together (goal at most 500 ms)", figures_of(whole));
  print("(d) the pair button's tip, both messages at the longest", figures_of(pair));
  return 0;
}
