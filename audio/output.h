// The system's sound output under the player, one file per platform:
// output_linux.cpp (PulseAudio's simple API), output_win32.cpp (waveOut).
// Used by player.cpp alone, on its own thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace zapis::audio {

// One open output stream taking 8-bit unsigned mono samples at sample_rate.
class Output {
 public:
  virtual ~Output() = default;

  // Hands `samples` to the output. Waits while its buffer is full, which is
  // at most about the length of one earlier write (the buffer holds about
  // 100 ms). False when the output broke off (the server went away).
  virtual bool write(std::span<const std::uint8_t> samples) = 0;

  // Samples heard so far: those written, less those still on their way.
  virtual std::uint64_t heard() = 0;

  // Waits until every sample written has been heard, or `stop` turns true
  // (checked every few milliseconds where the system allows).
  virtual void drain(const std::atomic<bool>& stop) = 0;

  // Drops whatever the output still holds, at once: nothing more is heard.
  virtual void discard() = 0;
};

struct Opened {
  std::unique_ptr<Output> output;  // null when there is none
  std::string reason;              // then why, for the operator (Russian, one line)
};

// Opens the default sound output. May block (a server that never answers);
// the player bounds it.
Opened open_output();

// The start of every reason: the operator hears nothing, and why follows.
inline constexpr const char* text_no_output = "Нет вывода звука: ";

}  // namespace zapis::audio
