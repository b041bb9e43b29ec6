// The serial port channel on Windows, over the Win32 communications API.
//
// The port is opened for ordinary, non-overlapped I/O, so every ReadFile and
// WriteFile returns only when it has finished or its time-out has run out.
// The read time-out makes one attempt last 10 ms; the write time-out makes
// sure that no write can hold the window for ever. What the channel changes
// on a port (its settings, its time-outs) it puts back when it closes it.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/text_win32.h"
#include "serial/channel.h"
#include "serial/channel_internal.h"
#include "serial/port_group.h"
#include "serial/port_group_internal.h"

namespace zapis::serial {
namespace {

// A block takes about 44 ms on the line at 115200 baud. A write may take 1 ms
// a byte plus two seconds before it counts as stuck: far more than the line
// needs, far less than an operator would wait for.
constexpr DWORD write_constant_ms = 2000;
constexpr DWORD write_per_byte_ms = 1;
constexpr DWORD read_per_byte_ms = 10;

using Clock = std::chrono::steady_clock;

// One open line: its handle, the settings and time-outs it runs with, and
// what the port had before configure_line and set_read_timeout changed it,
// put back on close: the driver keeps both for the next program that opens
// the port, which should find the line as it was. The channel keeps one; a
// PortGroup keeps one for each port it greets.
struct Line {
  HANDLE handle = INVALID_HANDLE_VALUE;
  DCB settings{};
  COMMTIMEOUTS timeouts{};
  std::optional<DCB> saved_settings;
  std::optional<COMMTIMEOUTS> saved_timeouts;
};

Line line;  // the channel's port
HANDLE& port_handle = line.handle;
DCB& line_settings = line.settings;
PortState state = PortState::closed;
std::uint8_t send_buffer = 0;
std::uint8_t receive_buffer = 0;
DWORD bytes_written = 0;
DWORD bytes_read = 0;
// Passed to every one-byte read and never set: on a handle opened without
// FILE_FLAG_OVERLAPPED the read still completes before ReadFile returns.
OVERLAPPED read_overlapped{};
int attempts_made = 0;
PortFailure failure;

// The channel's failure, by a name the group's members do not hide.
PortFailure& channel_failure() {
  return failure;
}

// The system's own sentence for `code`, without its trailing line break.
std::string system_text(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (n == 0 || buffer == nullptr) return {};
  int length = static_cast<int>(n);
  while (length > 0 &&
         (buffer[length - 1] == L'\r' || buffer[length - 1] == L'\n' || buffer[length - 1] == L' '))
    --length;
  std::string text = win32::narrow(std::wstring_view(buffer, static_cast<std::size_t>(length)));
  LocalFree(buffer);
  return text;
}

bool usable() {
  return state == PortState::usable;
}

void fail(PortFailure& f, PortError kind, DWORD os_code) {
  f.kind = kind;
  f.os_code = static_cast<int>(os_code);
  f.os_text = os_code ? system_text(os_code) : std::string{};
}

void fail(PortError kind, DWORD os_code) {
  fail(failure, kind, os_code);
}

PortError classify_open_error(DWORD e) {
  switch (e) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DEV_NOT_EXIST:
      return PortError::not_found;
    // A COM port that another program holds fails with access denied, not
    // with a sharing violation: the rights are the user's, the port is busy.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
      return PortError::busy;
    default:
      return PortError::other;
  }
}

// The link is gone (the adapter was unplugged, or the device failed): the
// handle stays until close_port, but no transfer is tried on it again.
void lose_link(DWORD os_code) {
  state = PortState::lost;
  fail(PortError::lost, os_code);
}

bool write_all(const void* data, DWORD size) {
  if (!usable()) return false;
  // Checked before the write only: a write the driver has begun runs to its
  // end (or its time-out), so a stop never cuts a block short.
  if (stop_requested()) {
    fail(PortError::stopped, 0);
    return false;
  }
  bytes_written = 0;
  const BOOL wrote = WriteFile(port_handle, data, size, &bytes_written, nullptr);
  if (bytes_written > 0)
    run_trace_hook(Direction::to_board,
                   std::span(static_cast<const std::uint8_t*>(data), bytes_written));
  if (!wrote) {
    lose_link(GetLastError());
    return false;
  }
  // The write time-out ends a write that the line does not take; WriteFile
  // then succeeds with a short count.
  if (bytes_written != size) {
    fail(PortError::timed_out, 0);
    return false;
  }
  return true;
}

// A ReadFile that brought nothing says nothing about the line. On a real
// adapter an unplug makes the reads fail; a hung-up terminal under Wine only
// makes them come back empty, while the status query fails at once. Asking
// after each empty attempt costs one driver call per 10 ms.
bool line_still_there() {
  DWORD errors = 0;
  COMSTAT status{};
  if (ClearCommError(port_handle, &errors, &status)) return true;
  lose_link(GetLastError());
  return false;
}

// Sets the read total constant of the line's time-outs, when it is not set
// already: 0 for attempts of 10 ms each, more for one read that covers
// several attempts.
void use_read_constant(Line& l, DWORD constant) {
  if (l.timeouts.ReadTotalTimeoutConstant == constant) return;
  COMMTIMEOUTS t = l.timeouts;
  t.ReadTotalTimeoutConstant = constant;
  if (SetCommTimeouts(l.handle, &t))
    l.timeouts = t;
  else
    run_setup_hook("SetCommTimeouts", static_cast<int>(GetLastError()));
}

// How long close_port lets bytes still queued for the line (the end byte)
// leave before it puts the old settings back, which could change the speed
// under them.
constexpr std::chrono::milliseconds drain_bound{200};

// Puts back what configure_line and set_read_timeout changed. The output
// queue is let drain first, within a bound: FlushFileBuffers has none and
// would hang on a line held by flow control or a driver that stopped.
void restore_line(Line& l) {
  if (!l.saved_settings && !l.saved_timeouts) return;
  const auto give_up = Clock::now() + drain_bound;
  DWORD errors = 0;
  COMSTAT status{};
  while (ClearCommError(l.handle, &errors, &status) && status.cbOutQue > 0 &&
         Clock::now() < give_up)
    Sleep(2);
  if (l.saved_settings && !SetCommState(l.handle, &*l.saved_settings))
    run_setup_hook("SetCommState (restore)", static_cast<int>(GetLastError()));
  if (l.saved_timeouts && !SetCommTimeouts(l.handle, &*l.saved_timeouts))
    run_setup_hook("SetCommTimeouts (restore)", static_cast<int>(GetLastError()));
}

// Puts the line back and closes it; afterwards `l` holds no handle.
void release_line(Line& l) {
  if (l.handle != INVALID_HANDLE_VALUE) {
    restore_line(l);
    CloseHandle(l.handle);
  }
  l = Line{};
}

// Opens `path` for exclusive use; the handle, or INVALID_HANDLE_VALUE with
// `f` saying why.
HANDLE open_exclusive(const std::string& path, PortFailure& f) {
  const HANDLE h = CreateFileW(win32::widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    fail(f, classify_open_error(e), e);
  }
  return h;
}

bool judge_line(Line& l, PortFailure& f) {
  l.settings.DCBlength = sizeof(DCB);
  // Success only when the call returns 1, as the documentation promises:
  // any other value is no usable port.
  if (GetCommState(l.handle, &l.settings) != 1) {
    fail(f, PortError::not_serial, GetLastError());
    return false;
  }
  return true;
}

void set_up_line(Line& l) {
  if (!l.saved_settings) l.saved_settings = l.settings;
  DCB dcb = l.settings;
  dcb.BaudRate = CBR_115200;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  // Every byte value must pass both ways unchanged: 0x11 and 0x13 are
  // ordinary sample values, not XON and XOFF, and 0x00 must not be stripped.
  // Wine, for one, reports XON/XOFF output control on for a fresh terminal.
  dcb.fBinary = TRUE;
  dcb.fParity = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fNull = FALSE;
  dcb.fErrorChar = FALSE;
  // A line error would otherwise stop every transfer until ClearCommError.
  dcb.fAbortOnError = FALSE;
  // The board has no handshake lines: a handshake left on by another program
  // would hold every write, and DSR sensitivity would drop what arrives.
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDsrSensitivity = FALSE;
  if (dcb.fDtrControl == DTR_CONTROL_HANDSHAKE) dcb.fDtrControl = DTR_CONTROL_ENABLE;
  if (dcb.fRtsControl == RTS_CONTROL_HANDSHAKE || dcb.fRtsControl == RTS_CONTROL_TOGGLE)
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
  if (SetCommState(l.handle, &dcb))
    l.settings = dcb;
  else
    run_setup_hook("SetCommState", static_cast<int>(GetLastError()));
}

void set_up_timeouts(Line& l) {
  COMMTIMEOUTS timeouts{};
  if (!GetCommTimeouts(l.handle, &timeouts))
    run_setup_hook("GetCommTimeouts", static_cast<int>(GetLastError()));
  else if (!l.saved_timeouts)
    l.saved_timeouts = timeouts;
  // One byte asked for: an attempt that gets none ends after 10 ms plus the
  // total constant, so the constant is cleared for the 10 ms bound to hold
  // whatever another program left in the driver.
  timeouts.ReadTotalTimeoutMultiplier = read_per_byte_ms;
  timeouts.ReadTotalTimeoutConstant = 0;
  // ReadIntervalTimeout MAXDWORD with both totals 0 would mean "return at
  // once"; with the multiplier set it is harmless, but keep it plain.
  timeouts.ReadIntervalTimeout = 0;
  // Without a write time-out a write that the line never takes (a handshake
  // held low, a driver that stopped) would block for ever.
  timeouts.WriteTotalTimeoutMultiplier = write_per_byte_ms;
  timeouts.WriteTotalTimeoutConstant = write_constant_ms;
  if (SetCommTimeouts(l.handle, &timeouts))
    l.timeouts = timeouts;
  else
    run_setup_hook("SetCommTimeouts", static_cast<int>(GetLastError()));
}

}  // namespace

std::string system_message(int os_code) {
  return system_text(static_cast<DWORD>(os_code));
}

std::array<std::string, port_count> port_paths() {
  // The device namespace prefix is what makes COM10 and above openable at
  // all; it is harmless on COM1 to COM9.
  std::array<std::string, port_count> paths;
  for (int i = 0; i < port_count; ++i)
    paths[static_cast<std::size_t>(i)] = "\\\\.\\COM" + std::to_string(i + 1);
  return paths;
}

bool device_exists(const std::string& path) {
  const std::wstring wide = win32::widen(path);
  if (wide.empty()) return false;
  // An open that asks for no access reads and writes nothing and changes no
  // setting; only "not found" means the device is gone, and a port another
  // program holds is there. The system's list of names (QueryDosDevice) is
  // not enough: Wine keeps names whose device has gone and leaves out new
  // ones.
  const HANDLE h = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return true;
  }
  const DWORD e = GetLastError();
  return e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND;
}

std::string port_path(int index) {
  if (index < 0 || index >= max_port_number) return {};
  return "\\\\.\\COM" + std::to_string(index + 1);
}

const PortFailure& last_port_failure() {
  return failure;
}

void open_port(const std::string& path) {
  if (state != PortState::closed) close_port();
  failure = PortFailure{};
  failure.device = path;
  state = PortState::open_failed;
  const HANDLE h = open_exclusive(path, failure);
  if (h == INVALID_HANDLE_VALUE) return;
  port_handle = h;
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

void set_read_timeout() {
  if (usable()) set_up_timeouts(line);
}

void flush_input() {
  if (usable()) PurgeComm(port_handle, PURGE_RXCLEAR);
}

bool send_byte(std::uint8_t b) {
  send_buffer = b;
  return write_all(&send_buffer, 1);
}

bool send_block(std::span<const std::uint8_t, block_size> block) {
  return write_all(block.data(), static_cast<DWORD>(block.size()));
}

// Without a wait hook, one ReadFile covers up to this many attempts: a wait
// sleeps in the driver until a byte comes, and wakes on a quiet line ten
// times a second, not a hundred. Not the whole second: a synchronous read
// cannot be broken off, and Ctrl-C should not wait that long.
constexpr int attempts_per_read = 10;

Received receive_byte() {
  attempts_made = 0;
  if (!usable()) return {Received::Status::nothing, 0};
  const bool hooked = has_wait_hook();
  while (attempts_made < receive_attempts) {
    // A stop ends the wait at once, before the next attempt.
    if (stop_requested()) return {Received::Status::nothing, 0};
    const int span = hooked ? 1 : std::min(attempts_per_read, receive_attempts - attempts_made);
    use_read_constant(line, static_cast<DWORD>(span - 1) * read_per_byte_ms);
    bytes_read = 0;
    // ReadFile can succeed with no byte: that is the time-out, an empty
    // attempt. A failing ReadFile is the device going away.
    const BOOL ok = ReadFile(port_handle, &receive_buffer, 1, &bytes_read, &read_overlapped);
    // A read that brings a byte counts as one attempt, however long the
    // system took to hand it over (a byte already waiting is one attempt,
    // also under Wine's slower reads); an empty read as all it covered.
    attempts_made += (hooked || !ok || bytes_read == 1) ? 1 : span;
    if (!ok) {
      lose_link(GetLastError());
      return {Received::Status::lost, 0};
    }
    if (bytes_read == 1) {
      run_trace_hook(Direction::from_board, std::span(&receive_buffer, 1));
      return {Received::Status::byte, receive_buffer};
    }
    if (!line_still_there()) return {Received::Status::lost, 0};
    run_wait_hook();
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
  if (!usable()) return -1;
  SetHandleInformation(port_handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  return reinterpret_cast<std::intptr_t>(port_handle);
}

void leave_port_to_child() {
  if (port_handle != INVALID_HANDLE_VALUE) CloseHandle(port_handle);
  line = Line{};
  state = PortState::closed;
}

void adopt_port(std::intptr_t handle, const std::string& path) {
  if (state != PortState::closed) close_port();
  failure = PortFailure{};
  failure.device = path;
  state = PortState::open_failed;
  const HANDLE h = reinterpret_cast<HANDLE>(handle);
  line.settings.DCBlength = sizeof(DCB);
  if (handle == -1 || GetCommState(h, &line.settings) != 1) {
    fail(PortError::not_serial, GetLastError());
    return;
  }
  SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
  port_handle = h;
  GetCommTimeouts(h, &line.timeouts);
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
  m.line->handle = open_exclusive(m.path, m.failure);
  if (m.line->handle == INVALID_HANDLE_VALUE) return false;
  if (!judge_line(*m.line, m.failure)) {
    release_line(*m.line);
    return false;
  }
  set_up_line(*m.line);
  set_up_timeouts(*m.line);
  return true;
}

void PortGroup::send(std::size_t i, std::uint8_t b) {
  Member& m = *members_.at(i);
  if (!m.usable || stop_requested()) return;
  DWORD written = 0;
  if (!WriteFile(m.line->handle, &b, 1, &written, nullptr)) {
    m.usable = false;
    fail(m.failure, PortError::lost, GetLastError());
  }
}

void PortGroup::flush_input() {
  for (const auto& m : members_)
    if (m->usable) PurgeComm(m->line->handle, PURGE_RXCLEAR);
}

// The ports are opened for ordinary, non-overlapped I/O, as the channel's
// own, so each waits on a thread of its own, with its own handle, in reads of
// 10 ms; the first byte each brings ends its thread.
void PortGroup::receive_first(std::chrono::milliseconds bound,
                              std::chrono::milliseconds after_first) {
  const auto give_up = Clock::now() + bound;
  std::mutex mutex;
  std::condition_variable came;
  std::optional<Clock::time_point> first_at;
  std::size_t left = 0;
  bool done = false;
  std::vector<std::thread> readers;
  for (const auto& member : members_) {
    if (!member->usable || member->reply) continue;
    ++left;
    Member* m = member.get();
    readers.emplace_back([&, m] {
      std::optional<std::uint8_t> got;
      bool lost = false;
      DWORD code = 0;
      for (;;) {
        {
          std::lock_guard lock(mutex);
          if (done) break;
        }
        if (stop_requested() || Clock::now() >= give_up) break;
        std::uint8_t b = 0;
        DWORD n = 0;
        if (!ReadFile(m->line->handle, &b, 1, &n, nullptr)) {
          lost = true;
          code = GetLastError();
          break;
        }
        if (n == 1) {
          got = b;
          break;
        }
      }
      std::lock_guard lock(mutex);
      if (got) {
        m->reply = got;
        if (!first_at) first_at = Clock::now();
      }
      if (lost) {
        m->usable = false;
        fail(m->failure, PortError::lost, code);
      }
      --left;
      came.notify_all();
    });
  }
  {
    std::unique_lock lock(mutex);
    // Short slices only to see a stop request, which nothing signals.
    while (left > 0 && !stop_requested()) {
      auto until = give_up;
      if (first_at) until = std::min(until, *first_at + after_first);
      if (Clock::now() >= until) break;
      came.wait_for(lock, std::chrono::milliseconds{20});
    }
    done = true;
  }
  for (std::thread& t : readers) t.join();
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
