// The command line's window: the log goes to standard output, one line
// each, exactly as the window shows it; a progress bar on the same terminal
// steps aside for each line.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "cli/progress.h"
#include "protocol/window_ops.h"

namespace zapis::cli {

class ConsoleWindow final : public protocol::WindowOps {
 public:
  ConsoleWindow(std::ostream& out, ProgressBar* bar) : out_(out), bar_(bar) {}
  void add_log_line(std::string_view line) override {
    last_line_ = line;
    if (bar_) bar_->clear();
    out_ << line << '\n' << std::flush;
    if (bar_) bar_->redraw();
  }
  void clear_log() override {}
  int selected_port() const override { return -1; }
  void enable_upload_buttons() override {}
  int progress() const override { return progress_; }
  void set_progress(int position) override { progress_ = protocol::clamp_progress(position); }
  // The bar moves with the blocks, not with the waits between them.
  bool repaints_while_waiting() const override { return false; }
  void set_bar(ProgressBar* bar) { bar_ = bar; }
  // The last line logged: what a failed procedure ended with.
  const std::string& last_line() const { return last_line_; }

 private:
  std::ostream& out_;
  ProgressBar* bar_;
  int progress_ = 0;
  std::string last_line_;
};

}  // namespace zapis::cli
