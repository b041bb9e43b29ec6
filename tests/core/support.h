// Test helpers of the Linux suites: the port slots pointed at test devices and
// waiting with a deadline; with them the temporary folder, the recording window
// and the WAV builder.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "serial/channel.h"
#include "support/recording_window.h"
#include "support/temp_dir.h"
#include "support/wav_builder.h"

namespace zapis::test {

// Points all 20 slots at paths that do not exist, so no test depends on the
// machine's own serial ports; point(n, path) then names a device for slot n
// (0 to 19). Restores nothing: each test process owns its environment.
inline void isolate_slots() {
  for (int i = 1; i <= serial::port_count; ++i) {
    const std::string name = "ZAPIS_COM" + std::to_string(i);
    const std::string path = "/nonexistent/zapis-test/com" + std::to_string(i);
    ::setenv(name.c_str(), path.c_str(), 1);
  }
}

inline void point(int slot, const std::string& path) {
  const std::string name = "ZAPIS_COM" + std::to_string(slot + 1);
  ::setenv(name.c_str(), path.c_str(), 1);
}

// Polls `done` until it holds or `limit` has passed; whether it held. For
// what happens in another process or thread, in place of a fixed sleep.
template <typename Done>
bool eventually(Done done, std::chrono::milliseconds limit = std::chrono::milliseconds{5000}) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds{2});
  }
  return true;
}

}  // namespace zapis::test
