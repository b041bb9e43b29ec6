#include "sound/convert/decode.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace zapis::sound {
namespace {

// An ID3v2 tag, or an MPEG audio frame header: 11 sync bits, then a version,
// a layer, a bit rate and a sample rate that are not the reserved values. The
// containers libsndfile reads all begin with a letter tag ("RIFF", "FORM",
// "fLaC", "OggS", ...), never with 0xFF, so the two cannot be mistaken.
bool looks_like_mp3(std::span<const std::uint8_t> head) {
  if (head.size() >= 3 && head[0] == 'I' && head[1] == 'D' && head[2] == '3') return true;
  if (head.size() < 4 || head[0] != 0xFF || (head[1] & 0xE0) != 0xE0) return false;
  const int version = (head[1] >> 3) & 3;
  const int layer = (head[1] >> 1) & 3;
  const int bitrate = head[2] >> 4;
  const int rate = (head[2] >> 2) & 3;
  return version != 1 && layer != 0 && bitrate != 15 && rate != 3;
}

bool ends_with_mp3(std::string_view name) {
  if (name.size() < 4) return false;
  const std::string_view end = name.substr(name.size() - 4);
  return end[0] == '.' && (end[1] | 0x20) == 'm' && (end[2] | 0x20) == 'p' && end[3] == '3';
}

bool starts_with(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view tag) {
  if (bytes.size() < at + tag.size()) return false;
  return std::equal(tag.begin(), tag.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

}  // namespace

std::string_view ending_of(std::span<const std::uint8_t> head) {
  if (starts_with(head, 0, "RIFF") || starts_with(head, 0, "RIFX") || starts_with(head, 0, "RF64"))
    return starts_with(head, 8, "WAVE") ? ".wav" : "";
  if (starts_with(head, 0, "riff")) return ".w64";
  if (starts_with(head, 0, "FORM"))
    return starts_with(head, 8, "AIFF") ? ".aiff" : starts_with(head, 8, "AIFC") ? ".aifc" : "";
  if (starts_with(head, 0, "fLaC")) return ".flac";
  // The first page of an Ogg stream holds its first packet alone, at 28.
  if (starts_with(head, 0, "OggS")) return starts_with(head, 28, "OpusHead") ? ".opus" : ".ogg";
  if (looks_like_mp3(head)) return ".mp3";
  return "";
}

bool is_chained_ogg(file_io::Handle file) {
  // A page: "OggS", the version, the flags (2: the first page of a stream),
  // the granule position, serial number, page number and checksum, the
  // segment count at 26, then that many segment lengths and the segments.
  constexpr std::size_t header = 27;
  constexpr std::uint8_t first_of_a_stream = 0x02;
  std::array<std::uint8_t, header + 255> page{};
  std::uint64_t at = 0;
  bool past_the_starts = false;
  bool chained = false;
  while (!chained && file_io::seek(file, at)) {
    const std::size_t n = file_io::read(file, std::span(page).first(header));
    if (n < header || !starts_with(page, 0, "OggS")) break;
    const std::size_t segments = page[26];
    if (file_io::read(file, std::span(page).subspan(header, segments)) < segments) break;
    std::uint64_t body = 0;
    for (std::size_t i = 0; i < segments; ++i) body += page[header + i];
    // Several streams may start together (sound beside a skeleton or a
    // picture): only a start after other pages begins a new link.
    if (page[5] & first_of_a_stream)
      chained = past_the_starts;
    else
      past_the_starts = true;
    at += header + segments + body;
  }
  file_io::seek(file, 0);
  return chained;
}

OpenedDecoder open_decoder(file_io::Handle file, std::string_view file_name) {
  std::array<std::uint8_t, 4> head{};
  const std::size_t n = file_io::read(file, head);
  if (!file_io::seek(file, 0)) return {nullptr, "the file cannot be read from its start"};
  if (looks_like_mp3(std::span(head).first(n))) return open_mpg123_decoder(file);
  OpenedDecoder opened = open_sndfile_decoder(file);
  if (opened.decoder || !ends_with_mp3(file_name)) return opened;
  // An MP3 with something else before its first frame (a broken tag, a
  // stretch of zeros): mpg123 searches for the frames itself.
  if (!file_io::seek(file, 0)) return opened;
  OpenedDecoder mp3 = open_mpg123_decoder(file);
  return mp3.decoder ? std::move(mp3) : std::move(opened);
}

}  // namespace zapis::sound
