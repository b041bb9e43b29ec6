// Decoding any common sound to float samples, chunk by chunk: libsndfile for
// WAV (PCM, float, ADPCM, ...), W64, AIFF, FLAC, Ogg Vorbis and Opus;
// libmpg123 for MP3 on every platform (a libsndfile build may have no MP3).
// Part of the conversion's library: its passes read through it, and a
// layer above that links the library may decode with it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "sound/file_io.h"

namespace zapis::sound {

class Decoder {
 public:
  virtual ~Decoder() = default;
  virtual int channels() const = 0;
  virtual int sample_rate() const = 0;
  // The length the file's header declares, in frames, when it declares one
  // (WAV, AIFF, FLAC, ... do; a plain MP3 does not). Known before any
  // sample is decoded; what decoding yields may be less (a file cut short).
  virtual std::optional<std::uint64_t> frames() const = 0;
  // Fills `out` with whole frames (one sample per channel, interleaved),
  // full scale being -1 to 1, as many as fit. Returns the frames written: 0
  // at the end of the sound, or when decoding failed (failure() says why).
  // Memory stays bounded however long the sound.
  virtual std::size_t read(std::span<float> out) = 0;
  // Empty unless decoding stopped before the end: the library's reason.
  virtual std::string failure() const = 0;
  // Where frames() declares nothing: whether the sound ended short of the
  // length a tag in it promises (an MP3's Info or Xing frame). Asked once
  // read() has given 0.
  virtual bool ended_early() const { return false; }
};

struct OpenedDecoder {
  std::unique_ptr<Decoder> decoder;  // null when the file is no sound we can decode
  std::string reason;                // the library's reason, when null
};

// Makes a decoder for the file open as `file`, standing at its start. The
// decoder reads and seeks `file` but does not close it, and must be dropped
// before it is. MP3 is told by content: an ID3 tag or an MPEG frame header at
// the start; failing that, a name (`file_name`) ending in ".mp3" makes MP3 the
// second try after libsndfile.
OpenedDecoder open_decoder(file_io::Handle file, std::string_view file_name);

// The ending of the kind of sound whose file begins with `head` (at least
// its first 36 bytes, where it has them): ".wav", ".w64", ".aiff", ".aifc",
// ".flac", ".ogg", ".opus", ".mp3"; empty for any other.
std::string_view ending_of(std::span<const std::uint8_t> head);

// Whether the file open as `file`, standing at its start, is an Ogg file in
// which one stream follows another (a chain, as radio and podcast tools
// write them): libsndfile reads the first of them only. Reads the pages'
// headers, not their contents; the file is left at its start.
bool is_chained_ogg(file_io::Handle file);

// The two decoders; open_decoder chooses between them.
OpenedDecoder open_sndfile_decoder(file_io::Handle file);
OpenedDecoder open_mpg123_decoder(file_io::Handle file);

}  // namespace zapis::sound
