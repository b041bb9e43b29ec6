// The serial port channel on Windows, over the Win32 communications API.
//
// The port is opened for ordinary, non-overlapped I/O, so every ReadFile and
// WriteFile returns only when it has finished or its time-out has run out.
// The read time-out makes one attempt last 10 ms; the write time-out makes
// sure that no write can hold the window for ever. What the channel changes
// on a port (its settings, its time-outs) it puts back when it closes it.
#include <windows.h>

#include <chrono>
#include <optional>
#include <string>

#include "base/text_win32.h"
#include "serial/channel.h"
#include "serial/channel_internal.h"

namespace zapis::serial {
namespace {

// A block takes about 44 ms on the line at 115200 baud. A write may take 1 ms
// a byte plus two seconds before it counts as stuck: far more than the line
// needs, far less than an operator would wait for.
constexpr DWORD write_constant_ms = 2000;
constexpr DWORD write_per_byte_ms = 1;
constexpr DWORD read_per_byte_ms = 10;

using Clock = std::chrono::steady_clock;

HANDLE port_handle = INVALID_HANDLE_VALUE;
PortState state = PortState::closed;
DCB line_settings{};
// What the port had before configure_line and set_read_timeout changed it,
// put back on close: the driver keeps both for the next program that opens
// the port, which should find the line as it was.
std::optional<DCB> saved_settings;
std::optional<COMMTIMEOUTS> saved_timeouts;
std::uint8_t send_buffer = 0;
std::uint8_t receive_buffer = 0;
DWORD bytes_written = 0;
DWORD bytes_read = 0;
// Passed to every one-byte read and never set: on a handle opened without
// FILE_FLAG_OVERLAPPED the read still completes before ReadFile returns.
OVERLAPPED read_overlapped{};
int attempts_made = 0;
PortFailure failure;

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

void fail(PortError kind, DWORD os_code) {
  failure.kind = kind;
  failure.os_code = static_cast<int>(os_code);
  failure.os_text = os_code ? system_text(os_code) : std::string{};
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

// How long close_port lets bytes still queued for the line (the end byte)
// leave before it puts the old settings back, which could change the speed
// under them.
constexpr std::chrono::milliseconds drain_bound{200};

// Puts back what configure_line and set_read_timeout changed. The output
// queue is let drain first, within a bound: FlushFileBuffers has none and
// would hang on a line held by flow control or a driver that stopped.
void restore_line() {
  if (!saved_settings && !saved_timeouts) return;
  const auto give_up = Clock::now() + drain_bound;
  DWORD errors = 0;
  COMSTAT status{};
  while (ClearCommError(port_handle, &errors, &status) && status.cbOutQue > 0 &&
         Clock::now() < give_up)
    Sleep(2);
  if (saved_settings && !SetCommState(port_handle, &*saved_settings))
    run_setup_hook("SetCommState (restore)", static_cast<int>(GetLastError()));
  if (saved_timeouts && !SetCommTimeouts(port_handle, &*saved_timeouts))
    run_setup_hook("SetCommTimeouts (restore)", static_cast<int>(GetLastError()));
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
  const HANDLE h = CreateFileW(win32::widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    fail(classify_open_error(e), e);
    return;
  }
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
  line_settings.DCBlength = sizeof(DCB);
  // Success only when the call returns 1, as the documentation promises:
  // any other value is no usable port.
  if (GetCommState(port_handle, &line_settings) != 1) {
    fail(PortError::not_serial, GetLastError());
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
  DCB dcb = line_settings;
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
  if (SetCommState(port_handle, &dcb))
    line_settings = dcb;
  else
    run_setup_hook("SetCommState", static_cast<int>(GetLastError()));
}

void set_read_timeout() {
  if (!usable()) return;
  COMMTIMEOUTS timeouts{};
  if (!GetCommTimeouts(port_handle, &timeouts))
    run_setup_hook("GetCommTimeouts", static_cast<int>(GetLastError()));
  else if (!saved_timeouts)
    saved_timeouts = timeouts;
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
  if (!SetCommTimeouts(port_handle, &timeouts))
    run_setup_hook("SetCommTimeouts", static_cast<int>(GetLastError()));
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

Received receive_byte() {
  attempts_made = 0;
  if (!usable()) return {Received::Status::nothing, 0};
  while (attempts_made < receive_attempts) {
    // A stop ends the wait at once, before the next attempt.
    if (stop_requested()) return {Received::Status::nothing, 0};
    ++attempts_made;
    bytes_read = 0;
    // ReadFile can succeed with no byte: that is the time-out, an empty
    // attempt. A failing ReadFile is the device going away.
    if (!ReadFile(port_handle, &receive_buffer, 1, &bytes_read, &read_overlapped)) {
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
  if (port_handle != INVALID_HANDLE_VALUE) {
    restore_line();
    CloseHandle(port_handle);
  }
  port_handle = INVALID_HANDLE_VALUE;
  state = PortState::closed;
  saved_settings.reset();
  saved_timeouts.reset();
}

bool port_is_open() {
  return usable();
}

}  // namespace zapis::serial
