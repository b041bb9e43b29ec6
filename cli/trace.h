// --trace: every byte on the line printed as it goes, on stderr.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>

#include "serial/channel.h"

namespace zapis::cli {

// While it lives, prints each byte on the line: direction, value, role, and
// the time since the previous one. Blocks show as one line; a set-up call
// the driver refused shows too.
class LineTrace {
 public:
  explicit LineTrace(std::ostream& err);
  ~LineTrace();
  LineTrace(const LineTrace&) = delete;
  LineTrace& operator=(const LineTrace&) = delete;

 private:
  void print(serial::Direction d, std::span<const std::uint8_t> bytes);

  std::ostream& err_;
  std::optional<std::chrono::steady_clock::time_point> last_;
};

}  // namespace zapis::cli
