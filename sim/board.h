// A simulated sound board on a pseudo-terminal. It holds the master side and
// keeps a slave descriptor of its own open (so the terminal outlives the
// host's opens and closes), and speaks the board's side of the protocol from a
// thread of its own. The code under test opens path() as its serial port.
//
// The slave is left cooked with echo on, as a fresh serial port is: a host
// that fails to put the line into raw mode sees its own bytes come back and
// line editing swallow its data, and the tests notice.
#pragma once

#include <md5.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace zapis::sim {

struct BoardOptions {
  bool silent = false;                         // never replies to anything
  std::optional<std::uint8_t> greeting_reply;  // instead of the presence reply 0x57
  bool one_greeting = false;                   // answers the first greeting only, and is
                                               // silent to every later one; uploads as usual
  std::vector<std::uint8_t> stray;             // sent before every reply of an upload
  std::vector<std::uint8_t> after_end_byte;    // sent on each end byte, as line noise
                                               // during the greeting's pause would be
  bool replies_twice = false;                  // answers each block with its reply pair twice,
                                               // in one write: 55 FF 55 FF
  std::optional<std::uint32_t> stall_after;    // stops replying once this many blocks are done
  std::optional<std::uint32_t> hang_up_after;  // closes the terminal once this many blocks are done
  bool pace = false;                         // bytes take their line time (10 bits at 115200 baud)
  std::chrono::microseconds block_delay{0};  // extra time before the replies to each block
  std::chrono::microseconds start_delay{0};  // extra time before the start reply
  // Keep every byte the host sends and every sound's samples, for tests to
  // read back. Off, the board's memory stays flat however long it serves:
  // each sound keeps only its block count and MD5, and on_block sees the data.
  bool keep_record = true;
  // Called with every block received: the upload's number (0 on), the
  // sound's place in it, and the 512 bytes. From the serving thread.
  std::function<void(std::size_t upload, std::size_t sound, std::span<const std::uint8_t> block)>
      on_block;
};

// A byte the host sent, with the time the board read it.
struct HostByte {
  std::uint8_t value;
  std::chrono::steady_clock::time_point at;
};

// One upload as the board received it.
struct Upload {
  std::uint8_t command = 0;                       // 0x60 message pair, 0x70 siren
  std::vector<std::uint16_t> counts;              // the announced block counts, one per sound
  std::vector<std::uint32_t> received;            // the blocks received, per sound
  std::vector<MD5_CTX> digests;                   // of the blocks received so far, per sound
  std::vector<std::vector<std::uint8_t>> sounds;  // the blocks' bytes, per sound (keep_record)
  bool complete = false;                          // every announced block arrived

  // The MD5 of what sound `i` received so far, as `md5sum` prints it.
  std::string md5(std::size_t i) const;
};

class Board {
 public:
  explicit Board(BoardOptions options = {});
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // The slave's path, such as /dev/pts/7.
  const std::string& path() const { return path_; }

  // Every byte the host has sent, in order (blocks included); empty unless
  // keep_record.
  std::vector<HostByte> host_bytes() const;
  std::vector<std::uint8_t> host_values() const;

  // The uploads received so far; the last may be incomplete.
  std::vector<Upload> uploads() const;

  // Blocks acknowledged so far, over all uploads.
  std::uint32_t blocks_done() const;

  // Waits until the host has sent nothing for `quiet` (at most `limit`).
  void settle(std::chrono::milliseconds quiet = std::chrono::milliseconds{50},
              std::chrono::milliseconds limit = std::chrono::milliseconds{3000}) const;

  // Changes the fault modes from the next bytes the host sends on.
  void set_options(const BoardOptions& options);

  // Sends `bytes` to the host now, unprompted, as line noise or a late reply would.
  void inject(const std::vector<std::uint8_t>& bytes);

  // Bytes sent to the host that it has not read yet (the terminal's queue).
  std::size_t unread_by_host() const;

  // Closes the terminal now, as an unplugged cable would.
  void hang_up();
  bool hung_up() const;

  // Stops the board and closes the terminal.
  void stop();

 private:
  void serve();
  void handle(std::uint8_t b);
  void reply(std::uint8_t b);
  void write_out(const std::uint8_t* data, std::size_t n);
  void close_fds();

  BoardOptions options_;  // as set, under mutex_
  BoardOptions now_;      // the serving thread's copy, taken per chunk of input
  std::string path_;
  int master_ = -1;
  int slave_ = -1;
  int wake_[2] = {-1, -1};  // a pipe that tells the serving thread to stop

  enum class State { idle, counts, blocks } state_ = State::idle;
  std::size_t counts_expected_ = 0;
  std::vector<std::uint8_t> count_bytes_;
  std::size_t sound_index_ = 0;
  std::vector<std::uint8_t> block_;
  bool stalled_ = false;
  bool greeted_ = false;  // a greeting has been answered
  std::chrono::steady_clock::time_point line_free_{};

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<HostByte> received_;
  std::uint64_t bytes_received_ = 0;
  std::vector<Upload> uploads_;
  std::uint32_t blocks_done_ = 0;
  bool hung_up_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace zapis::sim
