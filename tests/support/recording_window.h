// A window that records what the procedures do to it, for the tests of both
// builds: every log line, every progress value, every other call counted; the
// operator's answers to questions, file picks and slot menus are scripted.
#pragma once

#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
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
  std::vector<std::string> port_problems;  // every reason shown beside the port list

  // The operator's part, taken in order; once a queue is empty the question
  // is declined, the pick and the menu cancelled.
  std::deque<bool> answers;
  std::deque<std::filesystem::path> picks;
  std::deque<int> slot_choices;
  // What was asked of the operator.
  std::vector<std::string> questions;
  struct Pick {
    std::string title;
    std::filesystem::path folder;
    std::vector<std::string> extensions;
  };
  std::vector<Pick> pick_requests;
  struct Menu {
    std::string title;
    std::vector<std::string> items;
  };
  std::vector<Menu> menus;
  // Every reason shown beside an upload's button, the empty ones included.
  std::vector<std::pair<protocol::UploadKind, std::string>> sound_problems;
  // Run at each keep_alive, as a window's own events would be.
  std::function<void()> on_keep_alive;

  void add_log_line(std::string_view line) override { lines.emplace_back(line); }
  void clear_log() override { lines.clear(); }
  int selected_port() const override { return selected; }
  void enable_upload_buttons() override { ++enable_calls; }
  int progress() const override { return position_; }
  void set_progress(int position) override {
    progress_set.push_back(position);
    position_ = protocol::clamp_progress(position);
  }
  void keep_alive() override {
    ++keep_alive_calls;
    if (on_keep_alive) on_keep_alive();
  }
  void show_port_problem(std::string_view reason) override { port_problems.emplace_back(reason); }
  bool ask_yes_no(std::string_view question) override {
    questions.emplace_back(question);
    return take(answers, false);
  }
  std::filesystem::path pick_sound_file(std::string_view title, const std::filesystem::path& folder,
                                        std::span<const std::string_view> extensions) override {
    pick_requests.push_back({std::string(title), folder, {extensions.begin(), extensions.end()}});
    return take(picks, std::filesystem::path());
  }
  int choose_slot(std::string_view title, std::span<const std::string_view> items) override {
    menus.push_back({std::string(title), {items.begin(), items.end()}});
    return take(slot_choices, -1);
  }
  void show_sound_problem(protocol::UploadKind kind, std::string_view reason) override {
    sound_problems.emplace_back(kind, reason);
  }

  // The reasons shown beside an upload's buttons, without the empty ones
  // that take a reason away.
  std::vector<std::string> sound_reasons() const {
    std::vector<std::string> out;
    for (const auto& [kind, reason] : sound_problems)
      if (!reason.empty()) out.push_back(reason);
    return out;
  }

 private:
  template <typename T>
  static T take(std::deque<T>& queue, T otherwise) {
    if (queue.empty()) return otherwise;
    T value = std::move(queue.front());
    queue.pop_front();
    return value;
  }

  int position_ = 0;
};

}  // namespace zapis::test
