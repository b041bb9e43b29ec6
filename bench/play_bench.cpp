// How soon a sound is heard: from zapis-cli play's start (and from the
// window's "Прослушать") to its first sample reaching the sound server, on a
// PulseAudio server of the benchmark's own whose null sink's monitor is
// recorded at 10 ms latency (tests/support/sound_server.h). The first loud
// sample in the recording is taken as the first one the server mixed, so the
// figure is an upper bound by the recorder's latency. Goal: at most 300 ms.
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/sound_server.h"
#include "support/temp_dir.h"
#include "support/wav_builder.h"
#ifdef ZAPIS_WINDOW_BENCH
#include <QApplication>

#include "app/qt/Unit1.h"
#endif

namespace {

using Clock = std::chrono::steady_clock;
using zapis::test::SoundServer;

constexpr int runs = 10;

// Waits for the first loud sample recorded after `mark`; milliseconds since
// `start`, or -1 after 10 s.
double first_heard(const SoundServer& server, std::size_t mark, Clock::time_point start,
                   const std::function<void()>& meanwhile = {}) {
  while (Clock::now() - start < std::chrono::seconds(10)) {
    const auto heard = server.heard_since(mark);
    if (std::any_of(heard.begin(), heard.end(), [](std::uint8_t s) { return s < 96 || s > 160; }))
      return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (meanwhile) meanwhile();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return -1;
}

void report(const char* what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  std::printf("%-58s median %6.1f ms, worst %6.1f ms (%zu runs)\n", what, ms[ms.size() / 2],
              ms.back(), ms.size());
}

std::vector<double> time_cli(const SoundServer& server, const std::vector<std::string>& args) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const std::size_t mark = server.mark();
    const auto start = Clock::now();
    std::vector<std::string> all{ZAPIS_CLI};
    all.insert(all.end(), args.begin(), args.end());
    const pid_t pid = zapis::test::spawn_with(all, {});
    ms.push_back(first_heard(server, mark, start));
    ::kill(pid, SIGINT);
    int st = 0;
    ::waitpid(pid, &st, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return ms;
}

// 16-bit stereo at 44100 Hz: what the board cannot take, heard as its
// conversion, which is made in full before the first sample plays.
std::vector<std::uint8_t> stereo_file(int seconds) {
  zapis::test::WavSpec spec;
  spec.channels = 2;
  spec.rate = 44100;
  spec.bits = 16;
  for (int i = 0; i < seconds * 44100; ++i) {
    const auto v = static_cast<std::uint16_t>((i / 50) % 2 ? 12000 : -12000);
    zapis::test::put16(spec.data, v);
    zapis::test::put16(spec.data, v);
  }
  return zapis::test::wav(spec);
}

}  // namespace

int main(int argc, char** argv) {
  SoundServer server;
  zapis::test::TempDir dir;
  zapis::test::write_file(dir / "SIREN.wav",
                          zapis::test::wav({.data = zapis::test::bursts({{110, 10000}})}));
  zapis::test::write_file(dir / "PPK1.wav", stereo_file(30));
  std::printf("first sample at the sound server (goal <= 300 ms):\n");
  report("zapis-cli play siren (board file, 10 s), from its start",
         time_cli(server, {"play", "siren", "--dir", dir.path().string()}));
  report("zapis-cli play ppk1 (44.1 kHz stereo, 30 s, converted)",
         time_cli(server, {"play", "ppk1", "--dir", dir.path().string()}));
#ifdef ZAPIS_WINDOW_BENCH
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  TForm1 form;
  form.set_sound_folder(dir.path());
  form.show();
  QCoreApplication::processEvents();
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const std::size_t mark = server.mark();
    const auto start = Clock::now();
    // What the menu's "Прослушать" runs.
    form.play_sounds(zapis::protocol::UploadKind::siren);
    ms.push_back(first_heard(server, mark, start, [] { QCoreApplication::processEvents(); }));
    form.stop_playing();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  report("window: Прослушать on the siren button (board file)", ms);
#else
  (void)argc;
  (void)argv;
  std::printf("window: left out (needs Qt 6)\n");
#endif
  return 0;
}
