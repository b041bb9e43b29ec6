#include "protocol/wire.h"

#include <thread>

namespace zapis::protocol {

using Clock = std::chrono::steady_clock;

std::string_view role_of(serial::Direction direction, std::uint8_t value) {
  if (direction == serial::Direction::to_board) {
    switch (value) {
      case end_byte:
        return "end byte";
      case attention:
        return "attention";
      case message_pair_command:
        return "message-pair command";
      case siren_command:
        return "siren command";
      default:
        return "block-count byte";
    }
  }
  switch (value) {
    case presence_reply:
      return "presence reply";
    case ready_reply:
      return "ready reply";
    case start_reply:
      return "start reply";
    case block_done_reply:
      return "block-done reply";
    default:
      return "not a reply";
  }
}

std::chrono::duration<double> upload_time(std::initializer_list<std::uint32_t> block_counts) {
  // The greeting: end byte, pause, attention, pause, presence reply. Then the
  // command and its ready reply, two bytes a count, the start reply.
  double bytes = 3 + 2 + 1;
  for (const std::uint32_t blocks : block_counts)
    bytes += 2 + static_cast<double>(blocks) * (serial::block_size + 2);
  const std::chrono::duration<double> pauses = greeting_end_pause + greeting_attention_pause;
  return pauses + std::chrono::duration<double>(bytes * line_bits_per_byte / line_baud);
}

namespace {

// Lets the front end repaint while receive_byte waits on a quiet line, and
// removes the hook when the wait ends.
class WaitHook {
 public:
  explicit WaitHook(const KeepAlive& keep_alive) : active_(static_cast<bool>(keep_alive)) {
    if (active_) serial::set_wait_hook(keep_alive);
  }
  ~WaitHook() {
    if (active_) serial::set_wait_hook({});
  }
  WaitHook(const WaitHook&) = delete;
  WaitHook& operator=(const WaitHook&) = delete;

 private:
  bool active_;
};

}  // namespace

Wait failed_write() {
  switch (serial::last_port_failure().kind) {
    case serial::PortError::lost:
      return Wait::lost;
    case serial::PortError::stopped:
      return Wait::stopped;
    default:
      return Wait::silent;
  }
}

Reply greet(const KeepAlive& keep_alive) {
  serial::send_byte(end_byte);
  std::this_thread::sleep_for(greeting_end_pause);
  // Whatever arrived since the last exchange or during the pause (a late
  // reply, line noise) must not stand in for the board's answer.
  serial::flush_input();
  serial::send_byte(attention);
  std::this_thread::sleep_for(greeting_attention_pause);
  const WaitHook hook(keep_alive);
  return serial::receive_byte();
}

void end_failed_greeting() {
  serial::send_byte(end_byte);
}

bool send_block_count(std::uint16_t count) {
  return serial::send_byte(static_cast<std::uint8_t>(count >> 8)) &&
         serial::send_byte(static_cast<std::uint8_t>(count & 0xFF));
}

Wait await_reply(std::uint8_t awaited, std::chrono::milliseconds bound,
                 const KeepAlive& keep_alive) {
  const WaitHook hook(keep_alive);
  const auto deadline = Clock::now() + bound;
  do {
    if (serial::stop_requested()) return Wait::stopped;
    // Every pass, not only the idle ones: a board that answers at once would
    // otherwise leave the window unpainted for a whole upload.
    if (keep_alive) keep_alive();
    const serial::Received r = serial::receive_byte();
    if (r.status == serial::Received::Status::lost) return Wait::lost;
    if (r.got() && r.value == awaited) return Wait::got;
  } while (Clock::now() < deadline);
  return Wait::silent;
}

Wait exchange_block(std::span<const std::uint8_t, serial::block_size> block, const Bounds& bounds,
                    const KeepAlive& keep_alive, bool* written) {
  if (written) *written = false;
  serial::flush_input();
  if (!serial::send_block(block)) return failed_write();
  if (written) *written = true;
  if (const Wait w = await_reply(ready_reply, bounds.reply, keep_alive); w != Wait::got) return w;
  return await_reply(block_done_reply, bounds.reply, keep_alive);
}

}  // namespace zapis::protocol
