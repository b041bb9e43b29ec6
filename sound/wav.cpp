#include "sound/wav.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace zapis::sound {
namespace {

constexpr std::uint16_t le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
constexpr std::uint32_t le32(const std::uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t{p[3]} << 24;
}
bool is_id(const std::uint8_t* p, const char (&id)[5]) {
  return std::memcmp(p, id, 4) == 0;
}

// Streaming writers that cannot seek back leave this in place of the length.
constexpr std::uint32_t unknown_length = 0xFFFFFFFF;
// sox writing to a pipe puts this there instead: a length it cannot know,
// not a file cut short.
constexpr std::uint32_t sox_unknown_length = 0x7FFFF000;

// The largest fmt body we look into: WAVE_FORMAT_EXTENSIBLE's 40 bytes, whose
// subformat GUID begins with the real format code at offset 24.
constexpr std::size_t fmt_read_max = 40;
constexpr std::size_t fmt_min = 16;

void read_fmt(std::span<const std::uint8_t> body, WavInfo& info) {
  info.format_code = le16(&body[0]);
  info.channels = le16(&body[2]);
  info.sample_rate = le32(&body[4]);
  info.bits = le16(&body[14]);
  if (info.format_code == format_extensible && body.size() >= fmt_read_max)
    info.format_code = le16(&body[24]);
}

Verdict judge(const WavInfo& info) {
  if (info.format_code != format_pcm) return Verdict::unsupported_code;
  if (info.bits != board_bits || info.channels != board_channels || info.sample_rate != board_rate)
    return Verdict::wrong_format;
  if (info.blocks > max_blocks) return Verdict::too_long;
  return Verdict::ok;
}

void put16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
  put16(p, v & 0xFFFF);
  put16(p + 2, v >> 16);
}

}  // namespace

std::array<std::uint8_t, canonical_header_size> canonical_header(std::uint32_t data_bytes) {
  std::array<std::uint8_t, canonical_header_size> h{};
  std::copy_n("RIFF", 4, h.begin());
  put32(&h[4], 36 + data_bytes);
  std::copy_n("WAVEfmt ", 8, h.begin() + 8);
  put32(&h[16], 16);
  put16(&h[20], format_pcm);
  put16(&h[22], board_channels);
  put32(&h[24], board_rate);
  put32(&h[28], board_rate * board_channels * board_bits / 8);  // bytes a second
  put16(&h[32], board_channels * board_bits / 8);               // bytes a frame
  put16(&h[34], board_bits);
  std::copy_n("data", 4, h.begin() + 36);
  put32(&h[40], data_bytes);
  return h;
}

std::size_t MemorySource::read(std::span<std::uint8_t> out) {
  const std::size_t n = std::min(out.size(), bytes_.size() - pos_);
  std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_), n, out.begin());
  pos_ += n;
  return n;
}

bool MemorySource::skip(std::uint64_t count) {
  if (count > remaining()) {
    pos_ = bytes_.size();
    return false;
  }
  pos_ += static_cast<std::size_t>(count);
  return true;
}

WavInfo inspect_wav(ByteSource& source) {
  WavInfo info;
  std::array<std::uint8_t, 12> riff{};
  if (source.read(riff) != riff.size() || !is_id(&riff[0], "RIFF") || !is_id(&riff[8], "WAVE"))
    return info;

  bool have_fmt = false;
  bool have_data = false;
  // Walk the chunks in file order. The data chunk ends the walk, since the
  // samples are read from there on and nothing seeks back; a format chunk
  // must therefore come before it, as every common writer puts it.
  while (!have_data) {
    std::array<std::uint8_t, 8> header{};
    // An end exactly at a chunk boundary, or inside a chunk header, ends the
    // walk; what was found by then is judged.
    if (source.read(header) != header.size()) break;
    const std::uint32_t size = le32(&header[4]);
    if (is_id(&header[0], "fmt ")) {
      if (size < fmt_min) return info;
      std::array<std::uint8_t, fmt_read_max> body{};
      const std::size_t want = std::min<std::size_t>(size, body.size());
      if (source.read(std::span(body).first(want)) != want) return info;
      read_fmt(std::span(body).first(want), info);
      have_fmt = true;
      // A missing pad byte after the last chunk is common and harmless.
      if (!source.skip(std::uint64_t{size} - want + (size & 1u))) break;
    } else if (is_id(&header[0], "data")) {
      if (!have_fmt) return info;
      const std::uint64_t left = source.remaining();
      info.data_bytes = size == unknown_length ? left : std::min<std::uint64_t>(size, left);
      info.cut_short = size != unknown_length && size != sox_unknown_length && size > left;
      info.blocks = info.data_bytes / block_size;
      have_data = true;
    } else if (!source.skip(std::uint64_t{size} + (size & 1u))) {
      break;
    }
  }
  if (!have_fmt || !have_data) return info;
  info.verdict = judge(info);
  return info;
}

std::string no_blocks_line(std::string_view display_name) {
  return std::string(display_name) + ": нет ни одного блока звука, слот платы останется пустым";
}

std::string refusal_line(std::string_view display_name, const WavInfo& info) {
  const std::string name(display_name);
  switch (info.verdict) {
    case Verdict::ok:
      return {};
    case Verdict::not_wav:
      return name + ": это не WAV-файл";
    case Verdict::wrong_format:
      return name + ": формат " + std::to_string(info.bits) + " бит, " +
             std::to_string(info.channels) + " кан., " + std::to_string(info.sample_rate) +
             " Гц, нужен 8 бит, 1 кан., 32000 Гц";
    case Verdict::unsupported_code:
      return name + ": неподдерживаемый формат (код " + std::to_string(info.format_code) +
             "), нужен PCM 8 бит, 1 кан., 32000 Гц";
    case Verdict::too_long:
      return name + ": слишком длинный звук, " + std::to_string(info.blocks) +
             " блоков, можно не больше 65535";
  }
  return {};
}

}  // namespace zapis::sound
