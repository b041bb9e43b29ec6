#include "protocol/scan.h"

#include "serial/channel.h"

namespace zapis::protocol {

namespace {
constexpr const char* heading = "Доступные порты";
constexpr const char* closing = "-------------";
}  // namespace

void scancom(WindowOps& window) {
  // Each probe opens over the channel's one port: one left open would be
  // dropped with its lock still held.
  serial::close_port();
  window.clear_log();
  window.add_log_line(heading);
  const auto paths = serial::port_paths();
  for (int i = 0; i < serial::port_count; ++i) {
    serial::open_port(paths[static_cast<std::size_t>(i)]);
    if (serial::query_port_state()) window.add_log_line(serial::port_label(i));
    serial::close_port();
  }
  window.add_log_line(closing);
}

}  // namespace zapis::protocol
