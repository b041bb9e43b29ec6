// The serial port channel: the one port in use, its line settings, and the
// byte and block transfers on it. Module-level state behind free operations,
// as every procedure (scan, connect, uploads, exit) works on the same port.
// channel_linux.cpp (termios, and the Linux serial driver's TIOCGSERIAL) and
// channel_win32.cpp (Win32 comm API) each define all of it; no system header
// is needed to use it.
//
// Everything runs on the caller's thread and blocks until done; the longest
// call is receive_byte (at most 100 read attempts of 10 ms).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace zapis::serial {

inline constexpr int port_count = 20;
inline constexpr std::size_t block_size = 512;
inline constexpr int receive_attempts = 100;
// The bound of one read attempt of receive_byte.
inline constexpr std::chrono::milliseconds read_attempt_time{10};

// The device path each of the 20 slots names, index 0 to 19 as the port list's
// entries "COM1" to "COM20". Windows: "\\.\COM1" to "\\.\COM20". Linux: COM1-4
// /dev/ttyS0-3, COM5-12 /dev/ttyUSB0-7, COM13-20 /dev/ttyACM0-7; the
// environment variable ZAPIS_COMn (n from 1 to 20) names another device for
// slot n. Read afresh on each call. UTF-8.
std::array<std::string, port_count> port_paths();

// "COM1" to "COM20" for index 0 to 19 (and on to "COM256" for 255).
std::string port_label(int index);

// Windows numbers its COM ports up to COM256, and gives every new USB-serial
// adapter a new number, so an operator may name a port past the list.
inline constexpr int max_port_number = 256;

// The slot index a port name stands for: 0 for "COM1" up to 255 for
// "COM256", in any letter case, with blanks around it ignored; -1 for
// anything else ("COM0", "COM05", "COM257", a device path).
int slot_of(std::string_view name);

// The device slot `index` names: port_paths() for 0 to 19; past them,
// "\\.\COM21" and up on Windows, and on Linux the device ZAPIS_COMn names
// (empty when it is not set). Empty for an index out of range.
std::string port_path(int index);

// Whether the device at `path` is there, without using it (no setting
// changed, nothing read or written): for waiting until a board is unplugged
// and the next one plugged in. Linux: the path exists, through any links.
// Windows: an open that asks for no access does not find it gone.
bool device_exists(const std::string& path);

// Why the last open, state query or transfer failed. Filled at the failing
// call, so the system's own code is never read stale.
enum class PortError {
  none,
  not_selected,   // no port was opened
  not_found,      // no such device
  busy,           // another program holds it
  no_permission,  // the user may not open it
  not_serial,     // it opened, but it is no serial port
  lost,           // the device hung up or failed while in use
  timed_out,      // a write did not finish within its bound
  stopped,        // a stop was requested (request_stop); nothing more is sent
  other,
};

struct PortFailure {
  PortError kind = PortError::none;
  std::string device;   // the path that was opened
  int os_code = 0;      // errno or GetLastError(), taken at the failing call
  std::string os_text;  // the system's message for os_code, UTF-8
};

// The failure of the last failed open_port, query_port_state, send_byte,
// receive_byte or send_block; kind none after a successful open and query.
const PortFailure& last_port_failure();

// One line for an operator, in Russian: "Порт занят другой программой: /dev/ttyUSB0".
std::string describe(const PortFailure& failure);

// Opens `path` for exclusive reading and writing, closing a port still open
// first. The result is not reported here: a failed open leaves the channel
// with a port that fails the next query_port_state, with the reason kept.
void open_port(const std::string& path);

// True only for an open, usable serial port. With no port, or after a failed
// open, false; last_port_failure() says why.
bool query_port_state();

// 115200 baud, 8 data bits, no parity, one stop bit, raw (no echo, no line
// editing, no translation, no software flow control); on Linux also the
// driver's low-latency mode where it has one. Call after a successful
// query_port_state, for a port the program is going to talk on (a scan's
// probes never set anything). A refusal goes only to the setup hook;
// transfers run as the port is.
void configure_line();

// Makes each read attempt of receive_byte last at most 10 ms.
void set_read_timeout();

// Discards whatever has arrived and not been read, so no earlier byte can
// answer the next wait.
void flush_input();

// Writes one byte. False when no port is open, the link is lost, or the write
// did not finish within its bound (last_port_failure() says which).
bool send_byte(std::uint8_t b);

// The outcome of receive_byte: a byte, nothing within 100 attempts, or the
// link is gone (reported at once, not counted as empty attempts).
struct Received {
  enum class Status { byte, nothing, lost };
  Status status = Status::nothing;
  std::uint8_t value = 0;  // the byte when status is byte, else 0
  bool got() const { return status == Status::byte; }
};

// Up to 100 one-byte read attempts of 10 ms each; ends at the first byte.
// Bytes waiting in the input queue come out one a call, in order. With no
// port open, returns nothing at once. While no wait hook is set, the wait
// sleeps in the system until a byte comes or the bound of its attempts has
// passed, without waking between attempts.
Received receive_byte();

// Called after every empty read attempt (about every 10 ms) while
// receive_byte waits, so a window can repaint during a long wait; with a hook
// set, each attempt is a wait of its own. Empty by default; set_wait_hook({})
// removes it.
void set_wait_hook(std::function<void()> hook);

// Which way bytes went, for a trace.
enum class Direction { to_board, from_board };

// Called with every byte or block the channel has written, and every byte it
// has read, for a trace of the line. Empty by default.
void set_trace_hook(std::function<void(Direction, std::span<const std::uint8_t>)> hook);

// Called when the driver refuses a call that sets the line up (its settings,
// its time-outs, the low-latency request, putting them back on close), with a
// line naming the call and the system's reason, for a trace. Nothing else
// reports such a refusal: the transfers then run as the port is. Empty by
// default.
void set_setup_hook(std::function<void(std::string_view)> hook);

// Asks the channel to stop, from a signal handler or another thread (safe in
// both). A write already under way runs to its end; every later send_byte and
// send_block sends nothing and fails with PortError::stopped, and
// receive_byte returns nothing at once. The port stays open for close_port.
void request_stop() noexcept;
bool stop_requested() noexcept;
// Lets transfers run again, for a program that goes on after a stop.
void clear_stop_request() noexcept;

// Read attempts the last receive_byte made (1 to 100); for diagnostics and tests.
int last_receive_attempts();

// Writes the 512 bytes of `block` in one write. True when the driver took all
// of them within the write bound; on false, bytes already taken may still
// reach the board.
bool send_block(std::span<const std::uint8_t, block_size> block);

// Closes the port if one is open (or a failed open is pending), first putting
// back the line settings (and driver flags) it had before this program set
// it up; afterwards no port. Does nothing a second time.
void close_port();

// True between a successful query_port_state and the next close_port or lost link.
bool port_is_open();

// Handing the open port to a child process that goes on with the board, so
// it is neither greeted nor opened again. share_port_with_child gives the
// number to pass to the child (Linux: the descriptor, to be inherited; Windows:
// the handle, made inheritable), -1 without a usable port. Once the child has
// started, leave_port_to_child lets go of the port here without putting its
// line settings back: the child works on the line now.
std::intptr_t share_port_with_child();
void leave_port_to_child();

// In the child: the channel's port becomes the inherited `handle`, already set
// up and greeted by the parent; `path` names it in failures. A port the
// channel had is closed first. close_port later closes it and leaves its line
// settings as they are. A handle that is no open serial port leaves the
// channel with a port that fails query_port_state.
void adopt_port(std::intptr_t handle, const std::string& path);

}  // namespace zapis::serial
