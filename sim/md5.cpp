// MD5 after RFC 1321.
#include "sim/md5.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

namespace zapis::sim {
namespace {

// Left-rotation amount for each of the 64 steps; it is indexed by step number, like the sine
// constants.
constexpr std::array<std::uint32_t, 64> shifts = {
    7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 5,  9,  14, 20, 5,  9,
    14, 20, 5,  9,  14, 20, 5,  9,  14, 20, 4,  11, 16, 23, 4,  11, 16, 23, 4,  11, 16, 23,
    4,  11, 16, 23, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21};

// Entry i is the integer part of |sin(i+1)| times 2^32, so the table is computed rather than
// written out.
std::array<std::uint32_t, 64> sine_table() {
  std::array<std::uint32_t, 64> k{};
  for (std::size_t i = 0; i < k.size(); ++i)
    k[i] = static_cast<std::uint32_t>(
        std::floor(std::fabs(std::sin(static_cast<double>(i + 1))) * 4294967296.0));
  return k;
}

constexpr std::uint32_t rotl(std::uint32_t x, std::uint32_t c) {
  // Precondition: c is between 1 and 31. Every entry in shifts meets this.
  return x << c | x >> (32 - c);
}

}  // namespace

std::string md5_hex(std::span<const std::uint8_t> data) {
  // Built on the first call and reused by later ones.
  static const auto k = sine_table();
  std::uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  std::vector<std::uint8_t> msg(data.begin(), data.end());
  // The input's length in bits, taken before any padding is added.
  const std::uint64_t bits = std::uint64_t{data.size()} * 8;
  // A 0x80 byte, then zeros until the size is 8 short of a multiple of 64. For example, 3 input
  // bytes pad to 56, and the length brings them to 64.
  msg.push_back(0x80);
  while (msg.size() % 64 != 56) msg.push_back(0);
  for (int i = 0; i < 8; ++i) msg.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));

  for (std::size_t off = 0; off < msg.size(); off += 64) {
    std::uint32_t w[16];
    // Each 64-byte block is read as 16 little-endian words.
    for (std::size_t i = 0; i < 16; ++i)
      w[i] = std::uint32_t{msg[off + 4 * i]} | std::uint32_t{msg[off + 4 * i + 1]} << 8 |
             std::uint32_t{msg[off + 4 * i + 2]} << 16 | std::uint32_t{msg[off + 4 * i + 3]} << 24;
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
    for (std::uint32_t i = 0; i < 64; ++i) {
      std::uint32_t f = 0, g = 0;
      // There are four groups of 16 steps, each with its own f and word order. For example, step
      // 17 reads word (5·17+1)%16 = 6.
      if (i < 16) {
        f = (b & c) | (~b & d);
        g = i;
      } else if (i < 32) {
        f = (d & b) | (~d & c);
        g = (5 * i + 1) % 16;
      } else if (i < 48) {
        f = b ^ c ^ d;
        g = (3 * i + 5) % 16;
      } else {
        f = c ^ (b | ~d);
        g = (7 * i) % 16;
      }
      // Rotates the four registers: only b gets a new value.
      const std::uint32_t tmp = d;
      d = c;
      c = b;
      b = b + rotl(a + f + k[i] + w[g], shifts[i]);
      a = tmp;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
  }
  std::string out;
  char hex[3];
  // Each word's bytes are printed lowest first, two hex digits each, giving 32 digits in all.
  for (std::uint32_t v : h)
    for (int i = 0; i < 4; ++i) {
      std::snprintf(hex, sizeof hex, "%02x", (v >> (8 * i)) & 0xFF);
      out += hex;
    }
  return out;
}

}  // namespace zapis::sim
