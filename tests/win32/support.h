// Helpers of the Windows tests: a window that records what the procedures do
// to it, a temporary working folder, and sound files built byte by byte.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/window_ops.h"

namespace zapis::wintest {

using Lines = std::vector<std::string>;
using Bytes = std::vector<std::uint8_t>;

// The window's default entry, COM5, is where a test's board usually sits.
constexpr int board_com = 5;
constexpr int board_slot = board_com - 1;

// Records every window operation, in order.
class RecordingWindow final : public app::WindowOps {
 public:
  Lines lines;
  int selected = board_slot;
  int enable_calls = 0;

  void add_log_line(std::string_view line) override { lines.emplace_back(line); }
  void clear_log() override { lines.clear(); }
  int selected_port() const override { return selected; }
  void enable_upload_buttons() override { ++enable_calls; }
  int progress() const override { return position_; }
  void set_progress(int position) override { position_ = app::clamp_progress(position); }

 private:
  int position_ = 0;
};

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
 public:
  TempDir() {
    wchar_t base[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, base);
    static int counter = 0;
    path_ = std::filesystem::path(base) / (L"zapis-test-" + std::to_wstring(GetCurrentProcessId()) +
                                           L"-" + std::to_wstring(counter++));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// `blocks` blocks of samples in which every byte value occurs, shifted by
// `seed` so that two sounds differ.
inline Bytes samples(std::size_t blocks, std::uint8_t seed) {
  Bytes data(blocks * 512);
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<std::uint8_t>((i * 7 + seed + i / 512) & 0xFF);
  return data;
}

// A canonical WAV file in the board's format (PCM, 8 bit, mono, 32000 Hz).
inline Bytes board_wav(const Bytes& data) {
  Bytes f;
  f.reserve(44 + data.size());
  auto text = [&](const char* s) {
    for (int i = 0; i < 4; ++i) f.push_back(static_cast<std::uint8_t>(s[i]));
  };
  auto le = [&](std::uint32_t v, int width) {
    for (int i = 0; i < width; ++i) f.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  const auto n = static_cast<std::uint32_t>(data.size());
  text("RIFF");
  le(36 + n, 4);
  text("WAVE");
  text("fmt ");
  le(16, 4);
  le(1, 2);      // PCM
  le(1, 2);      // mono
  le(32000, 4);  // samples a second
  le(32000, 4);  // bytes a second
  le(1, 2);      // block align
  le(8, 2);      // bits
  text("data");
  le(n, 4);
  f.insert(f.end(), data.begin(), data.end());
  return f;
}

inline void write_file(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Makes `dir` the working folder for the life of the object, as the window
// reads its sounds from the working folder.
class WorkingFolder {
 public:
  explicit WorkingFolder(const std::filesystem::path& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~WorkingFolder() {
    std::error_code ec;
    std::filesystem::current_path(old_, ec);
  }
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;

 private:
  std::filesystem::path old_;
};

}  // namespace zapis::wintest
