/*
 * Plays the board's side of the upload protocol on a pseudo-terminal. The constructor opens the
 * master, keeps its own slave open in fresh cooked settings, and starts a thread that runs
 * serve(). serve() waits on the master and a wake pipe, records each chunk the host sends under
 * mutex_, copies options_ into now_, and feeds the bytes one at a time to handle(), a state
 * machine that moves from idle to counts to blocks. Replies go out through reply() and
 * write_out(), which apply the fault modes in now_ and the optional line pacing. The accessors
 * read the shared record under mutex_, changed_ wakes settle() and hang_up() when that record
 * moves, and stop() and hang_up() reach the thread only by writing a byte into the pipe.
 */
#include "sim/board.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace zapis::sim {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint8_t end_byte = 0x5A;
constexpr std::uint8_t attention = 0x55;
constexpr std::uint8_t presence_reply = 0x57;
constexpr std::uint8_t message_pair_command = 0x60;
constexpr std::uint8_t siren_command = 0x70;
constexpr std::uint8_t ready_reply = 0x55;
constexpr std::uint8_t start_reply = 0x54;
constexpr std::uint8_t block_done_reply = 0xFF;
constexpr std::size_t block_size = 512;

// 10 bits a byte (start, 8 data, stop) at 115200 baud.
constexpr std::chrono::nanoseconds byte_time{10'000'000'000LL / 115200};

// errno is read when the exception is built, so fail must come straight after the failing call,
// before anything else can change errno.
[[noreturn]] void fail(const char* what) {
  throw std::system_error(errno, std::system_category(), what);
}

// The settings a serial port has before any program touches it: line editing,
// echo, CR/LF translation, XON/XOFF. A host must undo all of them.
void make_fresh(int fd) {
  // tcgetattr fills c_cc and the other fields; the four flag words are then replaced whole, so
  // every flag not listed here is cleared.
  termios t{};
  if (::tcgetattr(fd, &t) != 0) fail("tcgetattr");
  t.c_iflag = ICRNL | IXON | BRKINT | IMAXBEL;
  t.c_oflag = OPOST | ONLCR;
  t.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | IEXTEN | ECHOCTL | ECHOKE;
  t.c_cflag = CS8 | CREAD | HUPCL;
  ::cfsetispeed(&t, B9600);
  ::cfsetospeed(&t, B9600);
  if (::tcsetattr(fd, TCSANOW, &t) != 0) fail("tcsetattr");
}

void sleep_until_precisely(Clock::time_point t) {
  // sleep_until alone overshoots by tens of microseconds, which adds up over
  // a paced upload; sleep most of the way and spin the rest.
  const auto coarse = t - std::chrono::microseconds{200};
  if (Clock::now() < coarse) std::this_thread::sleep_until(coarse);
  // This busy loop spins for up to 200 microseconds on every call.
  while (Clock::now() < t) {
  }
}

}  // namespace

std::string Upload::md5(std::size_t i) const {
  // MD5End finishes the context it is given, so it finishes a copy; the stored digest can keep
  // taking blocks.
  MD5_CTX copy = digests.at(i);
  char hex[MD5_DIGEST_STRING_LENGTH];
  return MD5End(&copy, hex);
}

// options_ is declared before now_, so now_ copies the moved-in options.
Board::Board(BoardOptions options) : options_(std::move(options)), now_(options_) {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) fail("posix_openpt");
  // Both calls must succeed before the slave's name can be read and the slave opened.
  if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0) fail("unlockpt");
  char name[128];
  if (::ptsname_r(master_, name, sizeof name) != 0) fail("ptsname_r");
  path_ = name;
  // Our own slave descriptor keeps the terminal alive between the host's
  // opens, as a real port exists whether or not a program has it open.
  slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ < 0) fail("open slave");
  make_fresh(slave_);
  // The pipe has to exist before the thread starts, because serve() polls wake_[0] from its first
  // pass.
  if (::pipe2(wake_, O_CLOEXEC) != 0) fail("pipe2");
  thread_ = std::thread([this] { serve(); });
}

Board::~Board() {
  stop();
}

void Board::stop() {
  {
    std::lock_guard lock(mutex_);
    // A second stop(), such as the destructor's after an explicit stop, returns here and does not
    // touch the closed pipe.
    if (stopping_) return;
    stopping_ = true;
  }
  // Any byte other than 'h' makes serve() return.
  const char c = 's';
  [[maybe_unused]] ssize_t n = ::write(wake_[1], &c, 1);
  if (thread_.joinable()) thread_.join();
  // The descriptors are closed only after the join, so the thread is no longer using master_.
  close_fds();
  ::close(wake_[0]);
  ::close(wake_[1]);
}

void Board::close_fds() {
  if (slave_ >= 0) ::close(slave_);
  if (master_ >= 0) ::close(master_);
  slave_ = master_ = -1;
}

void Board::hang_up() {
  std::unique_lock lock(mutex_);
  if (hung_up_ || stopping_) return;
  const char c = 'h';
  [[maybe_unused]] ssize_t n = ::write(wake_[1], &c, 1);
  // This returns once serve() has read the 'h', closed the terminal and set hung_up_.
  changed_.wait(lock, [this] { return hung_up_; });
}

bool Board::hung_up() const {
  std::lock_guard lock(mutex_);
  return hung_up_;
}

void Board::inject(const std::vector<std::uint8_t>& bytes) {
  std::lock_guard lock(mutex_);
  // After a hang-up master_ is -1, and the bytes are dropped.
  if (master_ >= 0) {
    [[maybe_unused]] ssize_t n = ::write(master_, bytes.data(), bytes.size());
  }
}

std::size_t Board::unread_by_host() const {
  std::lock_guard lock(mutex_);
  int n = 0;
  // FIONREAD on the slave counts the bytes that are queued for the host and not yet read.
  if (slave_ < 0 || ::ioctl(slave_, FIONREAD, &n) != 0) return 0;
  return static_cast<std::size_t>(n);
}

void Board::set_options(const BoardOptions& options) {
  std::lock_guard lock(mutex_);
  options_ = options;
}

std::vector<HostByte> Board::host_bytes() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::vector<std::uint8_t> Board::host_values() const {
  std::lock_guard lock(mutex_);
  std::vector<std::uint8_t> v;
  v.reserve(received_.size());
  for (const HostByte& b : received_) v.push_back(b.value);
  return v;
}

std::vector<Upload> Board::uploads() const {
  std::lock_guard lock(mutex_);
  return uploads_;
}

std::uint32_t Board::blocks_done() const {
  std::lock_guard lock(mutex_);
  return blocks_done_;
}

// Each pass waits up to `quiet` for bytes_received_ to change, and a pass with no change returns.
// With 50 ms and 3000 ms, a host that sends every 20 ms keeps this waiting for the full 3 s.
void Board::settle(std::chrono::milliseconds quiet, std::chrono::milliseconds limit) const {
  const auto give_up = Clock::now() + limit;
  std::unique_lock lock(mutex_);
  while (Clock::now() < give_up) {
    const std::uint64_t seen = bytes_received_;
    const auto until = std::min(Clock::now() + quiet, give_up);
    if (!changed_.wait_until(lock, until, [&] { return bytes_received_ != seen; })) return;
  }
}

void Board::serve() {
  std::vector<std::uint8_t> chunk(4096);
  for (;;) {
    // poll() skips the master entry once a hang-up has closed it (fd -1).
    pollfd p[2] = {{master_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    const int r = ::poll(p, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (p[1].revents & POLLIN) {
      char c = 0;
      // On 'h' the thread closes the terminal and keeps polling only the pipe. A stop that arrived
      // meanwhile, a failed read, or any other byte ends the thread.
      if (::read(wake_[0], &c, 1) == 1 && c == 'h') {
        std::lock_guard lock(mutex_);
        close_fds();
        hung_up_ = true;
        changed_.notify_all();
        if (!stopping_) continue;
      }
      return;
    }
    // Once hung up, only the pipe's events matter.
    if (master_ < 0) continue;
    if (!(p[0].revents & POLLIN)) {
      // POLLHUP on the master only means no slave is open, which our own
      // slave descriptor rules out; anything else is an error of the terminal.
      if (p[0].revents & (POLLERR | POLLNVAL)) return;
      continue;
    }
    const ssize_t n = ::read(master_, chunk.data(), chunk.size());
    if (n <= 0) continue;
    const auto now = Clock::now();
    {
      std::lock_guard lock(mutex_);
      // The fault modes as they stand now serve the whole chunk.
      now_ = options_;
      if (now_.keep_record)
        for (ssize_t i = 0; i < n; ++i)
          received_.push_back({chunk[static_cast<std::size_t>(i)], now});
      bytes_received_ += static_cast<std::uint64_t>(n);
      changed_.notify_all();
    }
    // Each byte takes about 86.8 microseconds, so a 4096-byte chunk holds the line for about 0.36
    // s.
    if (now_.pace) {
      // The bytes could not have arrived faster than the line carries them.
      line_free_ = std::max(line_free_, now) + byte_time * n;
      sleep_until_precisely(line_free_);
    }
    // The master_ check stops this chunk once hang_up_after has closed the terminal.
    for (ssize_t i = 0; i < n && master_ >= 0; ++i) handle(chunk[static_cast<std::size_t>(i)]);
  }
}

void Board::write_out(const std::uint8_t* data, std::size_t n) {
  if (now_.pace) {
    line_free_ = std::max(line_free_, Clock::now()) + byte_time * static_cast<long>(n);
    sleep_until_precisely(line_free_);
  }
  std::size_t done = 0;
  // Partial writes are resumed. EINTR and EAGAIN are retried, and any other error drops the rest
  // of the data.
  while (done < n && master_ >= 0) {
    const ssize_t w = ::write(master_, data + done, n - done);
    if (w > 0)
      done += static_cast<std::size_t>(w);
    else if (w < 0 && errno != EINTR && errno != EAGAIN)
      return;
  }
}

void Board::reply(std::uint8_t b) {
  const BoardOptions& o = now_;
  // Once stalled_ is set, nothing in this file clears it. Silence and a stall also hold back the
  // stray bytes.
  if (o.silent || stalled_) return;
  if (!o.stray.empty()) write_out(o.stray.data(), o.stray.size());
  write_out(&b, 1);
}

void Board::handle(std::uint8_t b) {
  const BoardOptions& o = now_;
  switch (state_) {
    case State::idle:
      // The end byte is answered only in the idle state; in the other states it counts as data.
      if (b == end_byte && !o.after_end_byte.empty()) {
        write_out(o.after_end_byte.data(), o.after_end_byte.size());
      } else if (b == attention) {
        // Greetings go out directly rather than through reply(), so stray bytes and a stall do not
        // affect them.
        if (!o.silent && !(o.one_greeting && greeted_)) {
          const std::uint8_t answer = o.greeting_reply.value_or(presence_reply);
          write_out(&answer, 1);
          greeted_ = true;
        }
      } else if (b == message_pair_command || b == siren_command) {
        {
          std::lock_guard lock(mutex_);
          Upload u;
          u.command = b;
          uploads_.push_back(u);
        }
        // A message pair announces two sounds (four count bytes) and a siren announces one (two
        // bytes).
        counts_expected_ = b == message_pair_command ? 4 : 2;
        count_bytes_.clear();
        state_ = State::counts;
        reply(ready_reply);
      }
      // The end byte and anything else leave the board idle.
      break;

    case State::counts: {
      count_bytes_.push_back(b);
      if (count_bytes_.size() < counts_expected_) break;
      bool any = false;
      {
        std::lock_guard lock(mutex_);
        Upload& u = uploads_.back();
        for (std::size_t i = 0; i < count_bytes_.size(); i += 2) {
          // Each count is big-endian: bytes 0x01 0x41 give 321 blocks.
          const auto n = static_cast<std::uint16_t>(count_bytes_[i] << 8 | count_bytes_[i + 1]);
          u.counts.push_back(n);
          u.received.push_back(0);
          u.digests.emplace_back();
          MD5Init(&u.digests.back());
          u.sounds.emplace_back();
          any = any || n > 0;
        }
        // If every count is zero, the upload is complete at once: the board goes back to idle but
        // still sends the start reply.
        if (!any) u.complete = true;
      }
      sound_index_ = 0;
      {
        std::lock_guard lock(mutex_);
        const Upload& u = uploads_.back();
        while (sound_index_ < u.counts.size() && u.counts[sound_index_] == 0) ++sound_index_;
      }
      block_.clear();
      state_ = any ? State::blocks : State::idle;
      // The delay sleeps on the serving thread, so the host's bytes wait in the terminal
      // meanwhile.
      if (o.start_delay.count() > 0) std::this_thread::sleep_for(o.start_delay);
      reply(start_reply);
      break;
    }

    case State::blocks: {
      block_.push_back(b);
      if (block_.size() < block_size) break;
      std::uint32_t done = 0;
      bool finished = false;
      std::size_t upload_number = 0;
      const std::size_t sound_number = sound_index_;
      {
        std::lock_guard lock(mutex_);
        Upload& u = uploads_.back();
        upload_number = uploads_.size() - 1;
        MD5Update(&u.digests[sound_index_], block_.data(), block_.size());
        if (o.keep_record) {
          auto& data = u.sounds[sound_index_];
          data.insert(data.end(), block_.begin(), block_.end());
        }
        // With counts {2,0,3}, the second block of sound 0 moves the index past the empty sound 1
        // to sound 2.
        if (++u.received[sound_index_] == u.counts[sound_index_]) {
          ++sound_index_;
          while (sound_index_ < u.counts.size() && u.counts[sound_index_] == 0) ++sound_index_;
        }
        finished = sound_index_ >= u.counts.size();
        if (finished) u.complete = true;
        // done is read before this block is counted, so a limit of 3 acts on the fourth block.
        // With hang_up_after that block is recorded but never answered; with stall_after it gets
        // no reply and is not counted.
        done = blocks_done_;
      }
      // The callback runs outside the lock, so it may call the board's accessors, such as
      // uploads().
      if (o.on_block) o.on_block(upload_number, sound_number, block_);
      block_.clear();
      if (finished) state_ = State::idle;
      if (o.hang_up_after && done >= *o.hang_up_after) {
        std::lock_guard lock(mutex_);
        close_fds();
        hung_up_ = true;
        changed_.notify_all();
        return;
      }
      if (o.stall_after && done >= *o.stall_after) stalled_ = true;
      if (o.block_delay.count() > 0) std::this_thread::sleep_for(o.block_delay);
      // The doubled pair bypasses reply(), so no stray bytes precede it.
      if (o.replies_twice && !o.silent && !stalled_) {
        const std::uint8_t pairs[] = {ready_reply, block_done_reply, ready_reply, block_done_reply};
        write_out(pairs, sizeof pairs);
      } else {
        reply(ready_reply);
        reply(block_done_reply);
      }
      if (!stalled_) {
        std::lock_guard lock(mutex_);
        ++blocks_done_;
        changed_.notify_all();
      }
      break;
    }
  }
}

}  // namespace zapis::sim
