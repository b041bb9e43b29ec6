// Test helpers of the Linux suites: the port slots pointed at test devices,
// waiting with a deadline, and reading what a run printed and recorded; with
// them the temporary folder, the recording window and the WAV builder.
#pragma once

#include <fcntl.h>
#include <md5.h>
#include <sys/mount.h>
#include <unistd.h>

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

// A file system of its own, a small tmpfs mounted at `at` for as long as
// this lives, which fill() makes full as a real disk gets full: a write that
// needs room fails with ENOSPC. Mounting needs root (CI runs as root):
// mounted() says whether it could be had.
class SmallDisk {
 public:
  explicit SmallDisk(const std::filesystem::path& at) : at_(at) {
    std::filesystem::create_directories(at);
    mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=64k") == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }

  // Takes every byte left: whole pages first, then what is left of the last.
  void fill() const {
    const int fd = ::open((at_ / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string page(4096, 'f');
    while (::write(fd, page.data(), page.size()) > 0) {
    }
    while (::write(fd, "f", 1) > 0) {
    }
    ::close(fd);
  }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
};

// A record that already holds its header and an earlier row and ends just
// at the end of a page of the file system: the next row needs room of its
// own, which a full disk does not give. What the header reads is not
// checked here.
inline std::string page_of_record(const std::filesystem::path& file, std::string_view header) {
  std::string text = std::string(header) + "\n";
  text += std::string(4096 - text.size() - 1, 'x') + "\n";
  std::ofstream(file, std::ios::binary) << text;
  return text;
}

}  // namespace zapis::test
