#include "sound/convert/decode.h"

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

}  // namespace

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
