// The parts of the channel that are the same on every platform: port labels,
// the operator's reasons, and the hooks for waits and traces.
#include <atomic>
#include <string>

#include "serial/channel.h"
#include "serial/channel_internal.h"

namespace zapis::serial {

namespace {
// Each hook starts empty, and each run_ function below checks for that, so nothing is called until
// a setter installs one.
std::function<void()> wait_hook;
std::function<void(Direction, std::span<const std::uint8_t>)> trace_hook;
std::function<void(std::string_view)> setup_hook;
// A plain flag a signal handler may set: lock-free, so safe there.
std::atomic<bool> stop_flag{false};
static_assert(std::atomic<bool>::is_always_lock_free);
}  // namespace

void set_setup_hook(std::function<void(std::string_view)> hook) {
  setup_hook = std::move(hook);
}

void run_setup_hook(std::string_view call, int os_code) {
  if (!setup_hook) return;
  std::string line(call);
  line += " refused";
  // An os_code of 0 adds no system text: run_setup_hook("tcsetattr", 0) hands on just "tcsetattr
  // refused".
  if (os_code != 0) line += ": " + system_message(os_code);
  setup_hook(line);
}

void request_stop() noexcept {
  stop_flag.store(true);
}

// The flag stays set once requested, until clear_stop_request, so every check after a stop sees
// it.
bool stop_requested() noexcept {
  return stop_flag.load();
}

void clear_stop_request() noexcept {
  stop_flag.store(false);
}

void set_wait_hook(std::function<void()> hook) {
  wait_hook = std::move(hook);
}

void run_wait_hook() {
  if (wait_hook) wait_hook();
}

bool has_wait_hook() {
  // Only reports whether a wait hook is installed; it never calls it.
  return static_cast<bool>(wait_hook);
}

void set_trace_hook(std::function<void(Direction, std::span<const std::uint8_t>)> hook) {
  trace_hook = std::move(hook);
}

void run_trace_hook(Direction direction, std::span<const std::uint8_t> bytes) {
  if (trace_hook) trace_hook(direction, bytes);
}

std::string port_label(int index) {
  // Labels count from one: index 0 gives "COM1", index 11 gives "COM12".
  return "COM" + std::to_string(index + 1);
}

int slot_of(std::string_view name) {
  const auto first = name.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return -1;
  // find_last_not_of cannot be npos here, since a non-space was found above.
  name = name.substr(first, name.find_last_not_of(" \t\r\n") - first + 1);
  // Four to six characters leaves one to three digits after the prefix.
  if (name.size() < 4 || name.size() > 6) return -1;
  for (std::size_t i = 0; i < 3; ++i)
    if ((name[i] | 0x20) != "com"[i]) return -1;
  if (name[3] == '0') return -1;
  int n = 0;
  for (std::size_t i = 3; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return -1;
    n = n * 10 + (name[i] - '0');
  }
  // Returns a zero-based slot: " com12 " gives 11, while "COM0", "COM012" or a number above
  // max_port_number gives -1.
  return n >= 1 && n <= max_port_number ? n - 1 : -1;
}

std::string describe(const PortFailure& failure) {
  const std::string& d = failure.device;
  switch (failure.kind) {
    case PortError::none:
      return {};
    case PortError::not_selected:
      return "Порт не выбран";
    case PortError::not_found:
      return "Порт не найден: " + d;
    case PortError::busy:
      return "Порт занят другой программой: " + d;
    case PortError::no_permission:
      return "Нет прав на порт " + d + " (нужна группа dialout)";
    case PortError::not_serial:
      return "Не последовательный порт: " + d;
    case PortError::lost:
      return "Связь с устройством потеряна: " + d;
    case PortError::timed_out:
      return "Порт не принимает данные: " + d;
    case PortError::stopped:
      return "Обмен остановлен: " + d;
    case PortError::other:
      break;
  }
  std::string text = "Ошибка порта " + d;
  if (!failure.os_text.empty()) text += ": " + failure.os_text;
  return text;
}

}  // namespace zapis::serial
