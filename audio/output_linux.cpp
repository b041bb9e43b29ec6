// The sound output on Linux: a PulseAudio stream (which PipeWire's pulse
// server serves too), driven through libpulse's threaded main loop. The
// simple API would do, but it asks the server to adjust the sink's latency
// to the stream, and a sink that was idle then renders the first samples
// only at its next wake-up, up to a second or two later; a plain stream is
// mixed in at once. Every call here waits; the player runs them on its own
// thread.
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <chrono>
#include <string>
#include <thread>

#include "audio/output.h"
#include "audio/player.h"
#include "base/reasons.h"

namespace zapis::audio {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* text_no_server = "звуковой сервер не найден";
constexpr const char* text_server_silent = "звуковой сервер не отвечает";
constexpr const char* text_no_device = "нет устройства вывода звука";
constexpr const char* text_refused = "звуковой сервер не принял звук";
constexpr const char* text_no_client = "нет клиента PulseAudio";

// About 100 ms in the server's buffer for the stream: a stop drops at most
// that, and the server still has room to mix without gaps.
constexpr std::uint32_t buffer_bytes = sample_rate / 10;
// How often a wait looks again at the stream and at a stop.
constexpr std::chrono::milliseconds poll_interval{5};

std::string reason_for(int error) {
  std::string why;
  switch (error) {
    case PA_ERR_CONNECTIONREFUSED:
    case PA_ERR_INVALIDSERVER:
    case PA_ERR_CONNECTIONTERMINATED:
      why = text_no_server;
      break;
    case PA_ERR_TIMEOUT:
      why = text_server_silent;
      break;
    case PA_ERR_NOENTITY:
      why = text_no_device;
      break;
    default:
      why = text_refused;
      break;
  }
  return std::string(text_no_output) + why + " (" + russian_reason(pa_strerror(error)) + ")";
}

// The main loop's lock, held while it lives.
class Locked {
 public:
  explicit Locked(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~Locked() { pa_threaded_mainloop_unlock(loop_); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

class PulseOutput final : public Output {
 public:
  PulseOutput() : loop_(pa_threaded_mainloop_new()) {}

  ~PulseOutput() override {
    if (loop_ == nullptr) return;
    pa_threaded_mainloop_stop(loop_);
    if (stream_ != nullptr) {
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
    if (context_ != nullptr) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    pa_threaded_mainloop_free(loop_);
  }
  PulseOutput(const PulseOutput&) = delete;
  PulseOutput& operator=(const PulseOutput&) = delete;

  // Connects to the server (PULSE_SERVER's, or the session's own) and opens
  // the stream, giving up after `bound`. Empty when it is open; otherwise
  // why not.
  std::string open(std::chrono::milliseconds bound) {
    if (loop_ == nullptr) return std::string(text_no_output) + text_no_client;
    const auto deadline = Clock::now() + bound;
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "zapis");
    if (context_ == nullptr) return std::string(text_no_output) + text_no_client;
    // No autospawn: a server started for this one sound would outlive it.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      return reason_for(pa_context_errno(context_));
    if (pa_threaded_mainloop_start(loop_) < 0) return std::string(text_no_output) + text_no_client;
    for (;;) {
      {
        const Locked lock(loop_);
        const pa_context_state_t s = pa_context_get_state(context_);
        if (s == PA_CONTEXT_READY) break;
        if (!PA_CONTEXT_IS_GOOD(s)) return reason_for(pa_context_errno(context_));
      }
      if (Clock::now() >= deadline) return reason_for(PA_ERR_TIMEOUT);
      std::this_thread::sleep_for(poll_interval);
    }
    {
      const Locked lock(loop_);
      const pa_sample_spec spec{PA_SAMPLE_U8, sample_rate, 1};
      stream_ = pa_stream_new(context_, "прослушивание", &spec, nullptr);
      if (stream_ == nullptr) return reason_for(pa_context_errno(context_));
      pa_buffer_attr attr{};
      attr.maxlength = static_cast<std::uint32_t>(-1);
      attr.tlength = buffer_bytes;
      attr.prebuf = static_cast<std::uint32_t>(-1);
      attr.minreq = static_cast<std::uint32_t>(-1);
      attr.fragsize = static_cast<std::uint32_t>(-1);
      const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING |
                                                        PA_STREAM_AUTO_TIMING_UPDATE);
      if (pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr) < 0)
        return reason_for(pa_context_errno(context_));
    }
    for (;;) {
      {
        const Locked lock(loop_);
        const pa_stream_state_t s = pa_stream_get_state(stream_);
        if (s == PA_STREAM_READY) return {};
        if (!PA_STREAM_IS_GOOD(s)) return reason_for(pa_context_errno(context_));
      }
      if (Clock::now() >= deadline) return reason_for(PA_ERR_TIMEOUT);
      std::this_thread::sleep_for(poll_interval);
    }
  }

  bool write(std::span<const std::uint8_t> samples) override {
    while (!samples.empty()) {
      std::size_t room = 0;
      {
        const Locked lock(loop_);
        if (!good()) return false;
        room = pa_stream_writable_size(stream_);
        if (room > 0) {
          const std::size_t n = std::min(room, samples.size());
          if (pa_stream_write(stream_, samples.data(), n, nullptr, 0, PA_SEEK_RELATIVE) < 0)
            return false;
          written_ += n;
          samples = samples.subspan(n);
        }
      }
      if (room == 0) std::this_thread::sleep_for(poll_interval);
    }
    return true;
  }

  std::uint64_t heard() override {
    const Locked lock(loop_);
    pa_usec_t latency = 0;
    int negative = 0;
    if (!good() || pa_stream_get_latency(stream_, &latency, &negative) < 0) return heard_;
    const std::uint64_t on_the_way = negative ? 0 : latency * sample_rate / 1000000;
    heard_ = on_the_way < written_ ? written_ - on_the_way : 0;
    return heard_;
  }

  void drain(const std::atomic<bool>& stop) override {
    pa_operation* op = nullptr;
    {
      const Locked lock(loop_);
      if (!good()) return;
      op = pa_stream_drain(stream_, nullptr, nullptr);
    }
    if (op == nullptr) return;
    for (;;) {
      {
        const Locked lock(loop_);
        if (pa_operation_get_state(op) != PA_OPERATION_RUNNING || !good() || stop) {
          pa_operation_cancel(op);
          pa_operation_unref(op);
          return;
        }
      }
      std::this_thread::sleep_for(poll_interval);
    }
  }

  void discard() override {
    const Locked lock(loop_);
    if (!good()) return;
    // Drops what the server holds of the stream; corking stops it at once
    // as well, so nothing written before is heard while the flush goes.
    if (pa_operation* op = pa_stream_cork(stream_, 1, nullptr, nullptr)) pa_operation_unref(op);
    if (pa_operation* op = pa_stream_flush(stream_, nullptr, nullptr)) pa_operation_unref(op);
  }

 private:
  bool good() const {
    return pa_context_get_state(context_) == PA_CONTEXT_READY &&
           pa_stream_get_state(stream_) == PA_STREAM_READY;
  }

  pa_threaded_mainloop* loop_;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  std::uint64_t written_ = 0;
  std::uint64_t heard_ = 0;
};

}  // namespace

Opened open_output() {
  auto output = std::make_unique<PulseOutput>();
  std::string reason = output->open(open_bound);
  if (!reason.empty()) return {nullptr, std::move(reason)};
  return {std::move(output), {}};
}

}  // namespace zapis::audio
