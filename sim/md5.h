// MD5 of a byte string, as 32 lower-case hex digits; for the simulator's
// summary, so what arrived can be compared with `md5sum` of the sent data.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace zapis::sim {
std::string md5_hex(std::span<const std::uint8_t> data);
}
