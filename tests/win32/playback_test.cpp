// The Windows window's upload button menu plays its sound through waveOut,
// which Wine hands to its PulseAudio driver: playback_test.sh starts a
// PulseAudio server and records its null sink, and names the recording in
// ZAPIS_HEARD (a Linux path), so what was heard is compared here with the
// sound's own samples.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "app/win32/Unit1.h"
#include "linux_side.h"
#include "support.h"
#include "support/heard.h"

namespace zapis::wintest {
namespace {

using namespace std::chrono_literals;

std::filesystem::path recording() {
  const char* heard = std::getenv("ZAPIS_HEARD");
  return heard ? from_unix(heard) : std::filesystem::path();
}

Bytes recorded_since(std::uintmax_t mark) {
  std::ifstream f(recording(), std::ios::binary);
  Bytes all((std::istreambuf_iterator<char>(f)), {});
  return mark < all.size() ? Bytes(all.begin() + static_cast<std::ptrdiff_t>(mark), all.end())
                           : Bytes{};
}

// Runs the window's messages until `done` or 20 s have passed.
bool pump_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

TEST(WindowPlayback, ARightClickOnTheDisabledSirenButtonPlaysTheSiren) {
  ASSERT_FALSE(recording().empty()) << "ZAPIS_HEARD names no recording (playback_test.sh does)";
  TempDir dir;
  const Bytes siren = test::bursts({{100, 400}, {0, 200}, {40, 300}, {0, 100}, {110, 400}});
  write_file(dir / "SIREN.wav", test::wav({.data = siren}));
  TForm1 form;
  form.set_sound_folder(dir.path());
  form.Show();
  ASSERT_FALSE(IsWindowEnabled(form.Button6));
  const std::uintmax_t mark = std::filesystem::file_size(recording());

  // A right-click over a disabled button comes to the window itself; the
  // menu then takes the keys queued after it: the first item, "Прослушать".
  RECT r{};
  GetWindowRect(form.Button6, &r);
  PostMessageW(form.Handle, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(form.Handle),
               MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2));
  PostMessageW(form.Handle, WM_KEYDOWN, VK_DOWN, 0);
  PostMessageW(form.Handle, WM_KEYDOWN, VK_RETURN, 0);
  ASSERT_TRUE(pump_until([&] { return form.sound_playing(); }));
  ASSERT_TRUE(pump_until([&] { return !form.sound_playing(); }));
  std::this_thread::sleep_for(500ms);

  Bytes expected = siren;
  expected.resize(expected.size() / 512 * 512);
  const test::Heard h = test::compare_heard(expected, recorded_since(mark));
  EXPECT_GT(h.correlation, 0.9);
  EXPECT_NEAR(h.level, 1.0, 0.25);
  EXPECT_NEAR(h.loud_seconds, 1.4, 0.15);
}

}  // namespace
}  // namespace zapis::wintest
