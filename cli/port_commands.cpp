// scan and ports: what the system has, without a board needed.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.h"
#include "cli/console_window.h"
#include "protocol/scan.h"
#include "serial/ports.h"

namespace zapis::cli {
namespace {

// Characters, not bytes, for lining up columns of UTF-8 text.
std::size_t width_of(std::string_view utf8) {
  return static_cast<std::size_t>(
      std::count_if(utf8.begin(), utf8.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

}  // namespace

int run_scan(Streams& s) {
  ConsoleWindow window(s.out, nullptr);
  protocol::scancom(window);
  return exit_ok;
}

// Every port that exists, one a line, in columns: name, device, state, and
// what the adapter says it is.
int run_ports(Streams& s) {
  std::vector<std::array<std::string, 4>> rows;
  for (const serial::PortInfo& p : serial::list_ports())
    rows.push_back({p.name.empty() ? "-" : p.name, p.device,
                    std::string(serial::state_text(p.state)), serial::adapter_text(p)});
  std::array<std::size_t, 3> widths{};
  for (const auto& row : rows)
    for (std::size_t c = 0; c < widths.size(); ++c)
      widths[c] = std::max(widths[c], width_of(row[c]));
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t c = 0; c < widths.size(); ++c)
      line += row[c] + std::string(widths[c] - width_of(row[c]) + 3, ' ');
    line += row[3];
    line.erase(line.find_last_not_of(' ') + 1);
    s.out << line << '\n';
  }
  s.out << std::flush;
  return exit_ok;
}

}  // namespace zapis::cli
