#include "serial/scan.h"

#include "serial/channel.h"

namespace zapis::serial {

namespace {
constexpr const char* heading = "Доступные порты";
constexpr const char* closing = "-------------";
}  // namespace

void scancom(app::WindowOps& window) {
  window.clear_log();
  window.add_log_line(heading);
  const auto paths = port_paths();
  for (int i = 0; i < port_count; ++i) {
    open_port(paths[static_cast<std::size_t>(i)]);
    if (query_port_state()) window.add_log_line(port_label(i));
    close_port();
  }
  window.add_log_line(closing);
}

}  // namespace zapis::serial
