// WAV files built byte by byte, for the tests of both builds, so each case
// states only what it changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

namespace zapis::test {

struct WavSpec {
  std::uint16_t format = 1;
  std::uint16_t channels = 1;
  std::uint32_t rate = 32000;
  std::uint16_t bits = 8;
  std::uint32_t fmt_size = 16;               // 18 and 40 are common too
  std::uint16_t ext_subformat = 0;           // with format 0xFFFE and fmt_size 40
  std::vector<std::uint8_t> data;            // the samples
  std::optional<std::uint32_t> data_length;  // what the header claims, if not data.size()
  bool list_before_data = false;             // a LIST/INFO chunk as editors write
  bool odd_chunk_before_data = false;        // a 3-byte chunk with its pad byte
  bool data_before_fmt = false;
  bool riff = true;
};

inline void put16(std::vector<std::uint8_t>& v, std::uint32_t x) {
  v.push_back(static_cast<std::uint8_t>(x));
  v.push_back(static_cast<std::uint8_t>(x >> 8));
}
inline void put32(std::vector<std::uint8_t>& v, std::uint32_t x) {
  put16(v, x & 0xFFFF);
  put16(v, x >> 16);
}
inline void put_id(std::vector<std::uint8_t>& v, const char* id) {
  // One byte at a time: GCC 12 takes a four-byte insert, once inlined, for a
  // write past its buffer (a false -Wstringop-overflow).
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<std::uint8_t>(id[i]));
}

inline std::vector<std::uint8_t> wav(const WavSpec& s) {
  std::vector<std::uint8_t> fmt;
  put_id(fmt, "fmt ");
  put32(fmt, s.fmt_size);
  put16(fmt, s.format);
  put16(fmt, s.channels);
  put32(fmt, s.rate);
  put32(fmt, s.rate * s.channels * s.bits / 8);
  put16(fmt, static_cast<std::uint32_t>(s.channels * s.bits / 8));
  put16(fmt, s.bits);
  if (s.fmt_size >= 18) put16(fmt, s.fmt_size - 18);  // cbSize
  if (s.fmt_size >= 40) {
    put16(fmt, s.bits);  // valid bits
    put32(fmt, 4);       // channel mask
    put16(fmt, s.ext_subformat);
    const std::uint8_t guid_rest[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    fmt.insert(fmt.end(), guid_rest, guid_rest + 14);
  }
  while (fmt.size() < 8 + s.fmt_size) fmt.push_back(0);

  std::vector<std::uint8_t> extra;
  if (s.list_before_data) {
    put_id(extra, "LIST");
    put32(extra, 26);
    put_id(extra, "INFO");
    put_id(extra, "ISFT");
    put32(extra, 14);
    const char sw[] = "Lavf59.27.100";  // 13 characters and a NUL, as ffmpeg writes it
    extra.insert(extra.end(), sw, sw + 14);
  }
  if (s.odd_chunk_before_data) {
    put_id(extra, "junk");
    put32(extra, 3);
    extra.insert(extra.end(), {1, 2, 3, 0});  // the pad byte after an odd size
  }

  std::vector<std::uint8_t> data;
  put_id(data, "data");
  put32(data, s.data_length.value_or(static_cast<std::uint32_t>(s.data.size())));
  data.insert(data.end(), s.data.begin(), s.data.end());

  std::vector<std::uint8_t> out;
  put_id(out, s.riff ? "RIFF" : "RIFX");
  put32(out, static_cast<std::uint32_t>(4 + fmt.size() + extra.size() + data.size()));
  put_id(out, "WAVE");
  if (s.data_before_fmt) {
    out.insert(out.end(), data.begin(), data.end());
    out.insert(out.end(), fmt.begin(), fmt.end());
  } else {
    out.insert(out.end(), fmt.begin(), fmt.end());
    out.insert(out.end(), extra.begin(), extra.end());
    out.insert(out.end(), data.begin(), data.end());
  }
  return out;
}

// `n` sample bytes that differ from block to block, so a block sent twice or
// out of order shows.
inline std::vector<std::uint8_t> samples(std::size_t n, std::uint8_t seed = 0) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i)
    v[i] = static_cast<std::uint8_t>((i * 7 + i / 512 * 13 + seed) & 0xFF);
  return v;
}

inline void write_file(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A canonical file in the board's format (PCM, 8 bit, mono, 32000 Hz).
inline std::vector<std::uint8_t> board_wav(const std::vector<std::uint8_t>& data) {
  return wav({.data = data});
}

// `blocks` whole blocks of samples().
inline std::vector<std::uint8_t> sample_blocks(std::size_t blocks, std::uint8_t seed = 0) {
  return samples(blocks * 512, seed);
}

// A message for the tips' pictures: 64 blocks, the first and last quarter
// silent (128), a tone between 60 and 196 in the middle half, and a burst
// clipped at 0 and 255 (samples 16384 to 16783) in the middle of the tone.
inline std::vector<std::uint8_t> clipped_message() {
  std::vector<std::uint8_t> s(64 * 512, 128);
  for (std::size_t i = 8192; i < 24576; ++i) s[i] = (i / 10) % 2 == 0 ? 196 : 60;
  for (std::size_t i = 16384; i < 16784; ++i) s[i] = (i / 10) % 2 == 0 ? 255 : 0;
  return s;
}

// 16-bit mono samples at the board's rate, a square wave of half full scale
// (-6,0 dBFS): a conversion only requantises it, so its figures are known.
inline std::vector<std::uint8_t> square_16bit(std::size_t count) {
  std::vector<std::uint8_t> data;
  for (std::size_t i = 0; i < count; ++i) {
    const auto u = static_cast<std::uint16_t>((i / 40) % 2 == 0 ? 16384 : -16384);
    data.push_back(static_cast<std::uint8_t>(u & 0xFF));
    data.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return data;
}

// Two seconds of it as a WAV file the board does not take: 2,00 s, 125
// blocks once converted; the peak of -6,0 dB brought to -1,0 dB is a gain of
// +5,0 dB.
inline std::vector<std::uint8_t> sixteen_bit_wav() {
  return wav({.rate = 32000, .bits = 16, .data = square_16bit(64000)});
}

}  // namespace zapis::test
