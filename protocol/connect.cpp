#include "protocol/connect.h"

#include <thread>

#include "protocol/silent_board.h"
#include "protocol/wire.h"
#include "protocol/work_under_way.h"
#include "serial/channel.h"

namespace zapis::protocol {
namespace {

constexpr const char* text_connecting = "Подключение...";
constexpr const char* text_error = "Ошибка";
constexpr const char* text_asking = "Запрос...";
constexpr const char* text_connected = "Подключено";

// The rest of a connect once the port is chosen: nullopt opens nothing.
ConnectOutcome connect_chosen(WindowOps& window, const std::optional<std::string>& device) {
  if (device) serial::open_port(*device);
  if (!serial::query_port_state()) {
    window.add_log_line(text_error);
    window.show_port_problem(serial::describe(serial::last_port_failure()));
    return ConnectOutcome::port_unusable;
  }
  window.add_log_line(text_asking);
  serial::configure_line();
  serial::set_read_timeout();

  const Reply reply = greet(keep_alive_of(window));
  // Stopped halfway, the greeting proves nothing either way.
  if (serial::stop_requested()) return ConnectOutcome::interrupted;
  if (reply.got() && reply.value == presence_reply) {
    window.add_log_line(text_connected);
    window.enable_upload_buttons();
    return ConnectOutcome::connected;
  }
  // Nothing at all (a silent board, a lost link) shows as 0, never as a byte
  // left over from an earlier exchange.
  window.add_log_line(text_silent_board);
  window.add_log_line(std::to_string(static_cast<unsigned>(reply.value)));
  window.show_port_problem(text_silent_board_hint);
  end_failed_greeting();
  return ConnectOutcome::no_reply;
}

}  // namespace

ConnectOutcome connect_board(WindowOps& window) {
  const WorkUnderWay work;
  window.add_log_line(text_connecting);
  window.show_port_problem({});
  serial::close_port();
  std::optional<std::string> device;
  if (std::string path = serial::port_path(window.selected_port()); !path.empty())
    device = std::move(path);
  return connect_chosen(window, device);
}

bool board_answers(const std::string& device) {
  serial::close_port();
  serial::open_port(device);
  if (!serial::query_port_state()) {
    serial::close_port();
    return false;
  }
  serial::configure_line();
  serial::set_read_timeout();
  const Reply reply = greet();
  const bool present = !serial::stop_requested() && reply.got() && reply.value == presence_reply;
  if (present) return true;
  if (!serial::stop_requested()) end_failed_greeting();
  serial::close_port();
  return false;
}

ConnectOutcome connect_answered(WindowOps& window) {
  window.add_log_line(text_connecting);
  window.show_port_problem({});
  if (!serial::port_is_open()) {
    window.add_log_line(text_error);
    window.show_port_problem(serial::describe(serial::last_port_failure()));
    return ConnectOutcome::port_unusable;
  }
  window.add_log_line(text_asking);
  window.add_log_line(text_connected);
  window.enable_upload_buttons();
  return ConnectOutcome::connected;
}

// A board answers within a few byte times plus its adapter's latency; once
// one has, a board that has not within this much more is taken as absent.
constexpr std::chrono::milliseconds other_replies{100};

Greeted greet_all(const std::vector<std::string>& devices) {
  Greeted g;
  g.group = std::make_unique<serial::PortGroup>(devices);
  serial::PortGroup& group = *g.group;
  group.send_to_all(end_byte);
  std::this_thread::sleep_for(greeting_end_pause);
  // As in the greeting of one port: whatever came meanwhile is no answer.
  group.flush_input();
  group.send_to_all(attention);
  std::this_thread::sleep_for(greeting_attention_pause);
  group.receive_first(serial::read_attempt_time * serial::receive_attempts, other_replies);
  const bool stopped = serial::stop_requested();
  for (std::size_t i = 0; i < group.size(); ++i) {
    if (!group.usable(i)) continue;
    if (!stopped && group.reply(i) == presence_reply) {
      g.present.push_back(i);
      continue;
    }
    if (!stopped) group.send(i, end_byte);
    group.close(i);
  }
  return g;
}

ConnectOutcome connect_device(WindowOps& window, const std::string& device) {
  const WorkUnderWay work;
  window.add_log_line(text_connecting);
  window.show_port_problem({});
  serial::close_port();
  return connect_chosen(window, device.empty() ? std::nullopt : std::optional(device));
}

}  // namespace zapis::protocol
