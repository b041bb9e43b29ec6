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

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <system_error>

#include "serial/channel.h"
#include "serial/channel_internal.h"

namespace zapis::serial {
namespace {

using Clock = std::chrono::steady_clock;

// A write of one block takes about 44 ms on the line; two seconds means the
// other side has stopped taking data (or flow control holds it for ever).
constexpr std::chrono::milliseconds write_bound{2000};
// Each read attempt of receive_byte waits at most this long for a byte.
constexpr int attempt_ms = 10;

int port_handle = -1;  // the open descriptor, or -1
PortState state = PortState::closed;
termios line_settings{};
// What the port had before configure_line changed it, put back on close so a
// terminal or another program finds the line as it was.
std::optional<termios> saved_settings;
std::optional<int> saved_serial_flags;  // TIOCGSERIAL flags, when low latency was asked for
std::uint8_t send_buffer = 0;
std::uint8_t receive_buffer = 0;
int attempts_made = 0;
PortFailure failure;

bool usable() {
  return state == PortState::usable;
}

void fail(PortError kind, int os_code) {
  failure.kind = kind;
  failure.os_code = os_code;
  failure.os_text = os_code ? std::system_category().message(os_code) : std::string{};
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

// Writes all `size` bytes within write_bound, waiting while the driver's
// buffer is full. The trace sees what the driver took, also on a failure.
bool write_all(const std::uint8_t* data, std::size_t size) {
  if (!usable()) return false;
  if (stop_requested()) {
    fail(PortError::stopped, 0);
    return false;
  }
  const auto deadline = Clock::now() + write_bound;
  std::size_t done = 0;
  bool ok = true;
  while (ok && done < size) {
    const ssize_t n = ::write(port_handle, data + done, size - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      lose_link(errno);
      ok = false;
      break;
    }
    // The driver's buffer is full: wait until it drains, but never past the bound.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      fail(PortError::timed_out, 0);
      ok = false;
      break;
    }
    pollfd p{port_handle, POLLOUT, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if ((r < 0 && errno != EINTR) || (r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)))) {
      lose_link(r < 0 ? errno : EIO);
      ok = false;
    }
  }
  if (done > 0) run_trace_hook(Direction::to_board, std::span(data, done));
  return ok;
}

// How long close_port lets bytes still queued for the line (the end byte)
// leave before it puts the old speed back, which would garble them.
constexpr std::chrono::milliseconds drain_bound{200};

// Puts back what configure_line changed. The output queue is let drain first,
// within a bound: tcdrain() has none and would hang on a line that stopped.
void restore_line() {
  if (!saved_settings && !saved_serial_flags) return;
  const auto give_up = Clock::now() + drain_bound;
  int queued = 0;
  while (::ioctl(port_handle, TIOCOUTQ, &queued) == 0 && queued > 0 && Clock::now() < give_up)
    ::poll(nullptr, 0, 2);
  if (saved_serial_flags) {
    serial_struct ss{};
    if (::ioctl(port_handle, TIOCGSERIAL, &ss) == 0) {
      ss.flags = *saved_serial_flags;
      if (::ioctl(port_handle, TIOCSSERIAL, &ss) != 0)
        run_setup_hook("TIOCSSERIAL (restore)", errno);
    }
  }
  if (saved_settings && ::tcsetattr(port_handle, TCSANOW, &*saved_settings) != 0)
    run_setup_hook("tcsetattr (restore)", errno);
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

  // O_NONBLOCK so the open does not wait for a carrier on a modem line; the
  // descriptor stays non-blocking and every wait is a poll() with a bound.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    fail(classify_open_error(errno), errno);
    return;
  }
  // TIOCEXCL keeps other openers out, but not root, and leaves a window
  // between our open and the ioctl; the lock closes both gaps for programs
  // that lock too, as well-behaved serial tools do.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    ::close(fd);
    fail(e == EWOULDBLOCK ? PortError::busy : PortError::other, e);
    return;
  }
  if (::isatty(fd)) ::ioctl(fd, TIOCEXCL);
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
  // /dev/ttyS0 to ttyS3 exist on nearly every PC whether or not a UART is
  // behind them; the driver tells by reporting the port type as unknown.
  // Devices without TIOCGSERIAL (pseudo-terminals, many USB drivers) are
  // judged by tcgetattr alone.
  serial_struct ss{};
  if (::ioctl(port_handle, TIOCGSERIAL, &ss) == 0 && ss.type == PORT_UNKNOWN) {
    fail(PortError::not_found, 0);
    return false;
  }
  if (::tcgetattr(port_handle, &line_settings) != 0) {
    fail(PortError::not_serial, errno);
    return false;
  }
  state = PortState::usable;
  const std::string device = failure.device;
  failure = PortFailure{};
  failure.device = device;
  return true;
}

void configure_line() {
  if (!usable()) return;
  if (!saved_settings) saved_settings = line_settings;
  termios t = line_settings;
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
  // line runs with VMIN = 0 and VTIME = 0 and each attempt is a 10 ms poll().
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  ::cfsetispeed(&t, B115200);
  ::cfsetospeed(&t, B115200);
  if (::tcsetattr(port_handle, TCSANOW, &t) == 0)
    line_settings = t;
  else
    run_setup_hook("tcsetattr", errno);

  // USB-serial adapters otherwise hold each incoming byte up to 16 ms before
  // passing it on, which slows every reply wait. Only for a port we talk on,
  // and put back on close: a port that was only listed keeps its flags. Many
  // drivers have no such setting (pseudo-terminals, CDC ACM); the line works
  // without it, only slower.
  serial_struct ss{};
  constexpr int low_latency = static_cast<int>(ASYNC_LOW_LATENCY);
  if (::ioctl(port_handle, TIOCGSERIAL, &ss) == 0 && !(ss.flags & low_latency)) {
    const int before = ss.flags;
    ss.flags |= low_latency;
    if (::ioctl(port_handle, TIOCSSERIAL, &ss) == 0)
      saved_serial_flags = before;
    else
      run_setup_hook("TIOCSSERIAL (low latency)", errno);
  }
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

Received receive_byte() {
  attempts_made = 0;
  if (!usable()) return {Received::Status::nothing, 0};
  while (attempts_made < receive_attempts) {
    // A stop ends the wait at once; a signal also breaks the poll (EINTR).
    if (stop_requested()) return {Received::Status::nothing, 0};
    ++attempts_made;
    pollfd p{port_handle, POLLIN, 0};
    const int r = ::poll(&p, 1, attempt_ms);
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
      const ssize_t n = ::read(port_handle, &receive_buffer, 1);
      if (n == 1) {
        run_trace_hook(Direction::from_board, std::span(&receive_buffer, 1));
        return {Received::Status::byte, receive_buffer};
      }
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      // A read that finds nothing right after poll() said there was data, or
      // EIO, is how a vanished USB adapter or a closed terminal shows.
      lose_link(n < 0 ? errno : EIO);
      return {Received::Status::lost, 0};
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
  if (port_handle >= 0) {
    restore_line();
    // The exclusive flag belongs to the terminal, not to our descriptor: left
    // set, it would keep the next opener out while any other descriptor of
    // the device stays open.
    if (::isatty(port_handle)) ::ioctl(port_handle, TIOCNXCL);
    ::close(port_handle);
  }
  port_handle = -1;
  state = PortState::closed;
  saved_settings.reset();
  saved_serial_flags.reset();
}

bool port_is_open() {
  return usable();
}

}  // namespace zapis::serial
