// Test helpers of the Linux suites: the port slots pointed at test devices,
// waiting with a deadline, and reading what a run printed and recorded; with
// them the temporary folder, the recording window and the WAV builder.
#pragma once

#include <md5.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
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

// The lines of `text`, without their line ends.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The fields of one row of a board record (no field of one holds a comma).
inline std::vector<std::string> csv_fields(const std::string& row) {
  std::vector<std::string> fields;
  std::string field;
  for (const char ch : row) {
    if (ch == ',') {
      fields.push_back(field);
      field.clear();
    } else {
      field += ch;
    }
  }
  fields.push_back(field);
  return fields;
}

// The MD5 of `data` in hex, as the record gives a sound's.
inline std::string md5_of(const std::vector<std::uint8_t>& data) {
  char hex[MD5_DIGEST_STRING_LENGTH];
  return MD5Data(data.data(), data.size(), hex);
}

}  // namespace zapis::test
