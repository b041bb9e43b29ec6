// The serial port channel on Linux and other POSIX systems, over termios.
//
// A POSIX tty is not a Windows COM port: a fresh one is cooked (echo, line
// editing, CR/LF translation, XON/XOFF), has no per-byte read time-out finer
// than a tenth of a second, and lets any number of programs open it. Each of
// these is dealt with below where it bites.
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <system_error>

#include "serial/channel.h"
#include "serial/channel_internal.h"
#include "serial/port_group.h"
#include "serial/port_group_internal.h"

namespace zapis::serial {
namespace {

using Clock = std::chrono::steady_clock;

// A write of one block takes about 44 ms on the line; two seconds means the
// other side has stopped taking data (or flow control holds it for ever).
constexpr std::chrono::milliseconds write_bound{2000};
// Each read attempt of receive_byte waits at most this long for a byte.
constexpr int attempt_ms = static_cast<int>(read_attempt_time.count());

// One open line: its descriptor, the settings it runs with, and what it had
// before configure_line changed it, put back on close so a terminal or
// another program finds the line as it was. The channel keeps one; a
// PortGroup keeps one for each port it greets.
struct Line {
  int fd = -1;
  termios settings{};
  std::optional<termios> saved_settings;
  std::optional<int> saved_serial_flags;  // TIOCGSERIAL flags, when low latency was asked for
};

Line line;                   // the channel's port
int& port_handle = line.fd;  // the open descriptor, or -1
PortState state = PortState::closed;
std::uint8_t send_buffer = 0;
std::uint8_t receive_buffer = 0;
int attempts_made = 0;
PortFailure failure;

// The channel's failure, by a name the group's members do not hide.
PortFailure& channel_failure() {
  return failure;
}

bool usable() {
  return state == PortState::usable;
}

void fail(PortFailure& f, PortError kind, int os_code) {
  f.kind = kind;
  f.os_code = os_code;
  f.os_text = os_code ? std::system_category().message(os_code) : std::string{};
}

void fail(PortError kind, int os_code) {
  fail(failure, kind, os_code);
}

PortError classify_open_error(int e) {
  switch (e) {
    case ENOENT:
    case ENODEV:
    case ENXIO:  // a device node with no hardware behind it
      return PortError::not_found;
    case EBUSY:  // another opener set TIOCEXCL
      return PortError::busy;
    case EACCES:
    case EPERM:
      return PortError::no_permission;
    case EISDIR:
    case ENOTTY:
      return PortError::not_serial;
    default:
      return PortError::other;
  }
}

// The link is gone: the channel keeps the descriptor until close_port, but no
// transfer is tried on it again.
void lose_link(int os_code) {
  state = PortState::lost;
  fail(PortError::lost, os_code);
}

// Writes all `size` bytes to `fd` within write_bound, waiting while the
// driver's buffer is full. How much the driver took goes to `done`, also on
// a failure; false with `f` filled when it did not take all of it, and
// `lost` set when the link is gone.
bool write_fd(int fd, const std::uint8_t* data, std::size_t size, std::size_t& done, PortFailure& f,
              bool& lost) {
  const auto deadline = Clock::now() + write_bound;
  done = 0;
  lost = false;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      lost = true;
      fail(f, PortError::lost, errno);
      return false;
    }
    // The driver's buffer is full: wait until it drains, but never past the bound.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      fail(f, PortError::timed_out, 0);
      return false;
    }
    pollfd p{fd, POLLOUT, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if ((r < 0 && errno != EINTR) || (r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)))) {
      lost = true;
      fail(f, PortError::lost, r < 0 ? errno : EIO);
      return false;
    }
  }
  return true;
}

// The channel's write: the trace sees what the driver took, also on a failure.
bool write_all(const std::uint8_t* data, std::size_t size) {
  if (!usable()) return false;
  if (stop_requested()) {
    fail(PortError::stopped, 0);
    return false;
  }
  std::size_t done = 0;
  bool lost = false;
  const bool ok = write_fd(port_handle, data, size, done, failure, lost);
  if (lost) state = PortState::lost;
  if (done > 0) run_trace_hook(Direction::to_board, std::span(data, done));
  return ok;
}

// How long close_port lets bytes still queued for the line (the end byte)
// leave before it puts the old speed back, which would garble them.
constexpr std::chrono::milliseconds drain_bound{200};

// Puts back what configure_line changed. The output queue is let drain first,
// within a bound: tcdrain() has none and would hang on a line that stopped.
void restore_line(Line& l) {
  if (!l.saved_settings && !l.saved_serial_flags) return;
  const auto give_up = Clock::now() + drain_bound;
  int queued = 0;
  while (::ioctl(l.fd, TIOCOUTQ, &queued) == 0 && queued > 0 && Clock::now() < give_up)
    ::poll(nullptr, 0, 2);
  if (l.saved_serial_flags) {
    serial_struct ss{};
    if (::ioctl(l.fd, TIOCGSERIAL, &ss) == 0) {
      ss.flags = *l.saved_serial_flags;
      if (::ioctl(l.fd, TIOCSSERIAL, &ss) != 0) run_setup_hook("TIOCSSERIAL (restore)", errno);
    }
  }
  if (l.saved_settings && ::tcsetattr(l.fd, TCSANOW, &*l.saved_settings) != 0)
    run_setup_hook("tcsetattr (restore)", errno);
}

// Puts the line back and lets go of it; afterwards `l` holds no descriptor.
void release_line(Line& l) {
  if (l.fd >= 0) {
    restore_line(l);
    // The exclusive flag belongs to the terminal, not to our descriptor: left
    // set, it would keep the next opener out while any other descriptor of
    // the device stays open.
    if (::isatty(l.fd)) ::ioctl(l.fd, TIOCNXCL);
    ::close(l.fd);
  }
  l = Line{};
}

// Opens `path` for exclusive use; the descriptor, or -1 with `f` saying why.
int open_exclusive(const std::string& path, PortFailure& f) {
  // O_NONBLOCK so the open does not wait for a carrier on a modem line; the
  // descriptor stays non-blocking and every wait is a poll() with a bound.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    fail(f, classify_open_error(errno), errno);
    return -1;
  }
  // TIOCEXCL keeps other openers out, but not root, and leaves a window
  // between our open and the ioctl; the lock closes both gaps for programs
  // that lock too, as well-behaved serial tools do.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    ::close(fd);
    fail(f, e == EWOULDBLOCK ? PortError::busy : PortError::other, e);
    return -1;
  }
  if (::isatty(fd)) ::ioctl(fd, TIOCEXCL);
  return fd;
}

// Whether the open line is a serial port there is hardware behind; fills
// its settings.
bool judge_line(Line& l, PortFailure& f) {
  // /dev/ttyS0 to ttyS3 exist on nearly every PC whether or not a UART is
  // behind them; the driver tells by reporting the port type as unknown.
  // Devices without TIOCGSERIAL (pseudo-terminals, many USB drivers) are
  // judged by tcgetattr alone.
  serial_struct ss{};
  if (::ioctl(l.fd, TIOCGSERIAL, &ss) == 0 && ss.type == PORT_UNKNOWN) {
    fail(f, PortError::not_found, 0);
    return false;
  }
  if (::tcgetattr(l.fd, &l.settings) != 0) {
    fail(f, PortError::not_serial, errno);
    return false;
  }
  return true;
}

void set_up_line(Line& l) {
  if (!l.saved_settings) l.saved_settings = l.settings;
  termios t = l.settings;
  // Raw bytes both ways: no break or parity marking, no CR/LF mapping, no
  // XON/XOFF (0x11 and 0x13 are ordinary sample values), no output
  // processing, no echo, no line editing, no signals.
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                      IXON | IXOFF | IXANY | INPCK);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
  // 8N1. CLOCAL: the board drives no carrier line. Hardware flow control is
  // off as well: the board has no handshake, and a setting left behind by
  // another program would hold every write.
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  // VTIME counts tenths of a second and cannot express a 10 ms attempt, so the
  // line runs with VMIN = 0 and VTIME = 0 and each wait is a poll().
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  ::cfsetispeed(&t, B115200);
  ::cfsetospeed(&t, B115200);
  if (::tcsetattr(l.fd, TCSANOW, &t) == 0)
    l.settings = t;
  else
    run_setup_hook("tcsetattr", errno);

  // USB-serial adapters otherwise hold each incoming byte up to 16 ms before
  // passing it on, which slows every reply wait. Only for a port we talk on,
  // and put back on close: a port that was only listed keeps its flags. Many
  // drivers have no such setting (pseudo-terminals, CDC ACM); the line works
  // without it, only slower.
  serial_struct ss{};
  constexpr int low_latency = static_cast<int>(ASYNC_LOW_LATENCY);
  if (::ioctl(l.fd, TIOCGSERIAL, &ss) == 0 && !(ss.flags & low_latency)) {
    const int before = ss.flags;
    ss.flags |= low_latency;
    if (::ioctl(l.fd, TIOCSSERIAL, &ss) == 0)
      l.saved_serial_flags = before;
    else
      run_setup_hook("TIOCSSERIAL (low latency)", errno);
  }
}

}  // namespace

std::string system_message(int os_code) {
  return std::system_category().message(os_code);
}

std::array<std::string, port_count> port_paths() {
  std::array<std::string, port_count> paths;
  for (int i = 0; i < port_count; ++i) {
    const std::string var = "ZAPIS_COM" + std::to_string(i + 1);
    if (const char* over = std::getenv(var.c_str()); over && *over) {
      paths[static_cast<std::size_t>(i)] = over;
    } else if (i < 4) {
      paths[static_cast<std::size_t>(i)] = "/dev/ttyS" + std::to_string(i);
    } else if (i < 12) {
      paths[static_cast<std::size_t>(i)] = "/dev/ttyUSB" + std::to_string(i - 4);
    } else {
      paths[static_cast<std::size_t>(i)] = "/dev/ttyACM" + std::to_string(i - 12);
    }
  }
  return paths;
}

bool device_exists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

std::string port_path(int index) {
  if (index < 0 || index >= max_port_number) return {};
  if (index < port_count) return port_paths()[static_cast<std::size_t>(index)];
  // Linux has no device of its own for these names; only one set for it.
  const std::string var = "ZAPIS_COM" + std::to_string(index + 1);
  const char* over = std::getenv(var.c_str());
  return over ? over : "";
}

const PortFailure& last_port_failure() {
  return failure;
}

void open_port(const std::string& path) {
  if (state != PortState::closed) close_port();
  failure = PortFailure{};
  failure.device = path;
  state = PortState::open_failed;
  const int fd = open_exclusive(path, failure);
  if (fd < 0) return;
  port_handle = fd;
  state = PortState::opened;
}

bool query_port_state() {
  if (state == PortState::closed) {
    failure = PortFailure{};
    fail(PortError::not_selected, 0);
    return false;
  }
  if (state == PortState::open_failed) return false;  // the open's reason stands
  if (state == PortState::lost) return false;         // the loss stands
  if (!judge_line(line, failure)) return false;
  state = PortState::usable;
  const std::string device = failure.device;
  failure = PortFailure{};
  failure.device = device;
  return true;
}

void configure_line() {
  if (usable()) set_up_line(line);
}

// The 10 ms bound of a read attempt is the poll() in receive_byte itself; a
// POSIX line keeps no read time-out of its own to set (VMIN and VTIME are 0).
void set_read_timeout() {}

void flush_input() {
  if (usable()) ::tcflush(port_handle, TCIFLUSH);
}

bool send_byte(std::uint8_t b) {
  send_buffer = b;
  return write_all(&send_buffer, 1);
}

bool send_block(std::span<const std::uint8_t, block_size> block) {
  return write_all(block.data(), block.size());
}

namespace {

// The bytes that arrived on an empty attempt's poll: one read. What a poll
// that found something says about the line.
enum class Arrival { byte, none, lost };

Arrival read_one() {
  const ssize_t n = ::read(port_handle, &receive_buffer, 1);
  if (n == 1) return Arrival::byte;
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return Arrival::none;
  // A read that finds nothing right after poll() said there was data, or
  // EIO, is how a vanished USB adapter or a closed terminal shows.
  lose_link(n < 0 ? errno : EIO);
  return Arrival::lost;
}

}  // namespace

Received receive_byte() {
  attempts_made = 0;
  if (!usable()) return {Received::Status::nothing, 0};
  // The call's bound is that of its 100 attempts of 10 ms. With nobody to
  // call between attempts, the whole wait is one sleep in the kernel that a
  // byte, a hang-up, a signal or the bound ends: no wake-up every 10 ms on a
  // quiet line. The attempt a byte came in is worked out from the time.
  // With a wait hook (a window that repaints), each attempt is its own poll.
  const auto start = Clock::now();
  const auto attempt = read_attempt_time;
  const auto bound = attempt * receive_attempts;
  const bool hooked = has_wait_hook();
  while (attempts_made < receive_attempts) {
    // A stop ends the wait at once; a signal also breaks the poll (EINTR).
    if (stop_requested()) return {Received::Status::nothing, 0};
    int timeout = attempt_ms;
    if (!hooked) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(bound - (Clock::now() - start));
      timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
    }
    pollfd p{port_handle, POLLIN, 0};
    const int r = ::poll(&p, 1, timeout);
    if (hooked) {
      ++attempts_made;
    } else {
      const auto elapsed = Clock::now() - start;
      attempts_made = std::min(receive_attempts, static_cast<int>(elapsed / attempt) + 1);
      if (r == 0) attempts_made = receive_attempts;
    }
    if (r < 0) {
      if (errno == EINTR) continue;
      lose_link(errno);
      return {Received::Status::lost, 0};
    }
    if (r == 0) {
      run_wait_hook();
      continue;
    }
    if (p.revents & POLLIN) {
      const Arrival a = read_one();
      if (a == Arrival::byte) {
        run_trace_hook(Direction::from_board, std::span(&receive_buffer, 1));
        return {Received::Status::byte, receive_buffer};
      }
      if (a == Arrival::lost) return {Received::Status::lost, 0};
      continue;
    }
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
      lose_link(EIO);
      return {Received::Status::lost, 0};
    }
  }
  return {Received::Status::nothing, 0};
}

int last_receive_attempts() {
  return attempts_made;
}

void close_port() {
  release_line(line);
  state = PortState::closed;
}

bool port_is_open() {
  return usable();
}

std::intptr_t share_port_with_child() {
  return usable() ? port_handle : -1;
}

void leave_port_to_child() {
  // The lock and the exclusive flag belong to what the child holds as well;
  // closing our descriptor keeps both for it.
  if (port_handle >= 0) ::close(port_handle);
  line = Line{};
  state = PortState::closed;
}

void adopt_port(std::intptr_t handle, const std::string& path) {
  if (state != PortState::closed) close_port();
  failure = PortFailure{};
  failure.device = path;
  state = PortState::open_failed;
  const int fd = static_cast<int>(handle);
  if (handle < 0 || ::tcgetattr(fd, &line.settings) != 0) {
    fail(PortError::not_serial, handle < 0 ? EBADF : errno);
    return;
  }
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  port_handle = fd;
  state = PortState::usable;
}

// The group's members: each port a Line of its own, set up as the channel
// sets up its port (port_group.cpp keeps the rest of each member).
struct MemberLine : Line {};

bool set_up_member(PortGroup::Member& m) {
  m.line = std::shared_ptr<MemberLine>(new MemberLine, [](MemberLine* l) {
    release_line(*l);
    delete l;
  });
  m.line->fd = open_exclusive(m.path, m.failure);
  if (m.line->fd < 0) return false;
  if (!judge_line(*m.line, m.failure)) {
    release_line(*m.line);
    return false;
  }
  set_up_line(*m.line);
  return true;
}

void PortGroup::send(std::size_t i, std::uint8_t b) {
  Member& m = *members_.at(i);
  if (!m.usable || stop_requested()) return;
  std::size_t done = 0;
  bool lost = false;
  if (!write_fd(m.line->fd, &b, 1, done, m.failure, lost) && lost) m.usable = false;
}

void PortGroup::flush_input() {
  for (const auto& m : members_)
    if (m->usable) ::tcflush(m->line->fd, TCIFLUSH);
}

void PortGroup::receive_first(std::chrono::milliseconds bound,
                              std::chrono::milliseconds after_first) {
  const auto give_up = Clock::now() + bound;
  std::optional<Clock::time_point> first_at;
  std::vector<pollfd> fds;
  std::vector<Member*> waiting;
  for (;;) {
    if (stop_requested()) return;
    fds.clear();
    waiting.clear();
    for (const auto& m : members_)
      if (m->usable && !m->reply) {
        fds.push_back({m->line->fd, POLLIN, 0});
        waiting.push_back(m.get());
      }
    if (waiting.empty()) return;
    auto until = give_up;
    if (first_at) until = std::min(until, *first_at + after_first);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return;
    const int r = ::poll(fds.data(), fds.size(), static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return;
    for (std::size_t k = 0; k < fds.size(); ++k) {
      Member& m = *waiting[k];
      if (fds[k].revents & POLLIN) {
        std::uint8_t b = 0;
        const ssize_t n = ::read(m.line->fd, &b, 1);
        if (n == 1) {
          m.reply = b;
          if (!first_at) first_at = Clock::now();
        } else if (!(n < 0 && (errno == EAGAIN || errno == EINTR))) {
          m.usable = false;
          fail(m.failure, PortError::lost, n < 0 ? errno : EIO);
        }
      } else if (fds[k].revents & (POLLHUP | POLLERR | POLLNVAL)) {
        m.usable = false;
        fail(m.failure, PortError::lost, EIO);
      }
    }
  }
}

void PortGroup::close(std::size_t i) {
  Member& m = *members_.at(i);
  release_line(*m.line);
  m.usable = false;
}

void PortGroup::hand_to_channel(std::size_t i) {
  Member& m = *members_.at(i);
  if (!m.usable) return;
  close_port();
  line = *m.line;
  static_cast<Line&>(*m.line) = Line{};
  m.usable = false;
  state = PortState::usable;
  channel_failure() = PortFailure{};
  channel_failure().device = m.path;
  if (m.reply) receive_buffer = *m.reply;
}

}  // namespace zapis::serial
