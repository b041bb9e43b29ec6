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

// Text as the system gave it, safe to print: a control character (C0, DEL
// or C1) or a byte that is no UTF-8 shows as \xNN, so an adapter's name
// cannot move the cursor, clear the screen or break the line.
std::string printable(std::string_view text) {
  std::string shown;
  const auto escaped = [&](unsigned char byte) {
    constexpr char hex[] = "0123456789ABCDEF";
    shown += "\\x";
    shown += hex[byte >> 4];
    shown += hex[byte & 0xF];
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t n = c < 0x80                 ? 1
                          : c >= 0xC2 && c <= 0xDF ? 2
                          : c >= 0xE0 && c <= 0xEF ? 3
                          : c >= 0xF0 && c <= 0xF4 ? 4
                                                   : 0;
    bool whole = n > 0 && i + n <= text.size();
    for (std::size_t k = 1; whole && k < n; ++k)
      whole = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    const bool c1 = n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
    if (!whole || c < 0x20 || c == 0x7F || c1) {
      escaped(c);
      if (c1) escaped(static_cast<unsigned char>(text[i + 1]));
      i += c1 ? 2 : 1;
      continue;
    }
    shown.append(text.substr(i, n));
    i += n;
  }
  return shown;
}

std::string ports_table(const std::vector<serial::PortInfo>& ports) {
  std::vector<std::array<std::string, 4>> rows;
  for (const serial::PortInfo& p : ports)
    rows.push_back({p.name.empty() ? "-" : printable(p.name), printable(p.device),
                    std::string(serial::state_text(p.state)), printable(serial::adapter_text(p))});
  std::array<std::size_t, 3> widths{};
  for (const auto& row : rows)
    for (std::size_t c = 0; c < widths.size(); ++c)
      widths[c] = std::max(widths[c], width_of(row[c]));
  std::string table;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t c = 0; c < widths.size(); ++c)
      line += row[c] + std::string(widths[c] - width_of(row[c]) + 3, ' ');
    line += row[3];
    line.erase(line.find_last_not_of(' ') + 1);
    table += line + '\n';
  }
  return table;
}

int run_ports(Streams& s) {
  s.out << ports_table(serial::list_ports()) << std::flush;
  return exit_ok;
}

}  // namespace zapis::cli
