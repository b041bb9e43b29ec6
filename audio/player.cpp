#include "audio/player.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <utility>

#include "audio/output.h"

namespace zapis::audio {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* text_no_answer = "звуковой сервер не отвечает";
constexpr const char* text_broke_off = "вывод звука прервался";

// Samples handed to the output at a time: 20 ms, so a stop is seen within
// one write and the position moves smoothly.
constexpr std::size_t chunk_samples = sample_rate / 50;
// How long stop() waits for the thread to silence the output: a write takes
// at most about one chunk, a discard less.
constexpr std::chrono::milliseconds stop_wait{250};

// One playback: its samples and how it stands, shared by the thread that
// plays it and the callers that ask or stop. A playback given up (stopped,
// or opening past its bound) keeps its thread until the output's own call
// returns; the thread then closes the output and ends.
struct Run {
  std::vector<std::uint8_t> samples;
  std::atomic<bool> stop{false};
  Clock::time_point deadline;

  std::mutex mutex;
  std::condition_variable changed;
  State state = State::opening;
  std::uint64_t heard = 0;
  std::string reason;
  bool output_closed = false;  // the thread holds no output any more
};

std::mutex current_mutex;
std::shared_ptr<Run> current;

void finish(Run& run, State state, std::string reason = {}) {
  const std::lock_guard lock(run.mutex);
  if (run.state == State::opening || run.state == State::playing) {
    run.state = state;
    run.reason = std::move(reason);
    if (state == State::finished) run.heard = run.samples.size();
  }
}

void close_output(Run& run, std::unique_ptr<Output>& output) {
  output.reset();
  const std::lock_guard lock(run.mutex);
  run.output_closed = true;
  run.changed.notify_all();
}

void play_on_thread(const std::shared_ptr<Run>& run) {
  Opened opened = open_output();
  std::unique_ptr<Output>& out = opened.output;
  if (!out) {
    finish(*run, State::failed, opened.reason);
    close_output(*run, out);
    return;
  }
  {
    const std::lock_guard lock(run->mutex);
    if (run->state == State::opening) run->state = State::playing;
  }
  const std::span<const std::uint8_t> all(run->samples);
  bool broke_off = false;
  for (std::size_t at = 0; at < all.size() && !run->stop; at += chunk_samples) {
    if (!out->write(all.subspan(at, std::min(chunk_samples, all.size() - at)))) {
      broke_off = true;
      break;
    }
    const std::uint64_t heard = out->heard();
    const std::lock_guard lock(run->mutex);
    run->heard = std::min<std::uint64_t>(heard, all.size());
  }
  if (!broke_off && !run->stop) out->drain(run->stop);
  if (run->stop || broke_off) out->discard();
  if (broke_off)
    finish(*run, State::failed, std::string(text_no_output) + text_broke_off);
  else if (!run->stop)
    finish(*run, State::finished);
  close_output(*run, out);
}

// The playback now, or null.
std::shared_ptr<Run> current_run() {
  const std::lock_guard lock(current_mutex);
  return current;
}

}  // namespace

void play(std::vector<std::uint8_t> samples, std::chrono::milliseconds bound) {
  stop();
  auto run = std::make_shared<Run>();
  run->samples = std::move(samples);
  run->deadline = Clock::now() + bound;
  if (run->samples.empty()) {
    run->state = State::finished;
    run->output_closed = true;
  } else {
    // Detached: an output that never opens must not hold up the program's
    // end; the thread owns its share of the run.
    std::thread(play_on_thread, run).detach();
  }
  const std::lock_guard lock(current_mutex);
  current = std::move(run);
}

void stop() {
  const std::shared_ptr<Run> run = current_run();
  if (!run) return;
  run->stop = true;
  std::unique_lock lock(run->mutex);
  const bool was_opening = run->state == State::opening;
  if (run->state == State::opening || run->state == State::playing) run->state = State::stopped;
  // An output still opening has nothing to silence, and its open may not
  // return for a while: not waited for.
  if (!was_opening) run->changed.wait_for(lock, stop_wait, [&] { return run->output_closed; });
}

Progress progress() {
  const std::shared_ptr<Run> run = current_run();
  if (!run) return {};
  const std::lock_guard lock(run->mutex);
  if (run->state == State::opening && Clock::now() >= run->deadline) {
    run->state = State::failed;
    run->reason = std::string(text_no_output) + text_no_answer;
    run->stop = true;
  }
  return {run->state, run->heard, run->samples.size(), run->reason};
}

bool playing() {
  const State s = progress().state;
  return s == State::opening || s == State::playing;
}

}  // namespace zapis::audio
