// Helpers of the Windows tests: the working folder and the board's slot;
// with them the temporary folder, the recording window and the WAV builder.
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/recording_window.h"
#include "support/temp_dir.h"
#include "support/wav_builder.h"

namespace zapis::wintest {

using test::board_wav;
using test::RecordingWindow;
using test::sample_blocks;
using test::TempDir;
using test::write_file;

using Lines = std::vector<std::string>;
using Bytes = std::vector<std::uint8_t>;

// The window's default entry, COM5, is where a test's board usually sits.
constexpr int board_com = 5;
constexpr int board_slot = board_com - 1;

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
