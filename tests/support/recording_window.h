// A window that records what the procedures do to it, for the tests of both
// builds: every log line, every progress value, every other call counted.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "protocol/window_ops.h"

namespace zapis::test {

class RecordingWindow final : public protocol::WindowOps {
 public:
  // `selected_port`: the entry the port list shows, -1 for none.
  explicit RecordingWindow(int selected_port = -1) : selected(selected_port) {}

  std::vector<std::string> lines;
  std::vector<int> progress_set;  // every value passed to set_progress
  int selected = -1;
  int enable_calls = 0;
  int keep_alive_calls = 0;

  void add_log_line(std::string_view line) override { lines.emplace_back(line); }
  void clear_log() override { lines.clear(); }
  int selected_port() const override { return selected; }
  void enable_upload_buttons() override { ++enable_calls; }
  int progress() const override { return position_; }
  void set_progress(int position) override {
    progress_set.push_back(position);
    position_ = protocol::clamp_progress(position);
  }
  void keep_alive() override { ++keep_alive_calls; }

 private:
  int position_ = 0;
};

}  // namespace zapis::test
