/*
 * Prints every byte or block crossing the serial line on `err`, for as long as a LineTrace lives.
 * The constructor installs trace and set-up hooks on the channel and the destructor clears them.
 * Each printed line carries the milliseconds since the previous one.
 */
#include "cli/trace.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "protocol/wire.h"

namespace zapis::cli {

LineTrace::LineTrace(std::ostream& err) : err_(err) {
  serial::set_trace_hook(
      [this](serial::Direction d, std::span<const std::uint8_t> bytes) { print(d, bytes); });
  serial::set_setup_hook([this](std::string_view what) { err_ << "  ! " << what << '\n'; });
}

// The hooks capture `this`, so they are cleared here; otherwise the channel would call into a
// destroyed object.
LineTrace::~LineTrace() {
  serial::set_trace_hook({});
  serial::set_setup_hook({});
}

void LineTrace::print(serial::Direction d, std::span<const std::uint8_t> bytes) {
  const auto now = std::chrono::steady_clock::now();
  // With no earlier byte, the first line shows +0.000 ms.
  const double ms = last_ ? std::chrono::duration<double, std::milli>(now - *last_).count() : 0;
  last_ = now;
  const char* arrow = d == serial::Direction::to_board ? ">" : "<";
  char line[96];
  // A single byte is named by its protocol role; a longer span is a block, shown only by its size.
  if (bytes.size() == 1) {
    const std::string role(protocol::role_of(d, bytes[0]));
    std::snprintf(line, sizeof line, "+%9.3f ms  %s %02X  %s\n", ms, arrow, bytes[0], role.c_str());
  } else {
    std::snprintf(line, sizeof line, "+%9.3f ms  %s block, %zu bytes\n", ms, arrow, bytes.size());
  }
  err_ << line << std::flush;
}

}  // namespace zapis::cli
