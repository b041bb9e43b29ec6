// One pass over a sound: decoded chunk by chunk, its samples made safe, its
// channels mixed to their mean and its rate brought to the board's (libsoxr,
// very high quality; untouched when it already is 32000 Hz). The conversion
// runs it once or twice; what it makes goes to a sink.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "sound/convert/decode.h"

namespace zapis::sound {

// Takes the mono samples at the board's rate a pass makes, in chunks of any
// size, in order; full scale is -1 to 1, every sample finite.
class SampleSink {
 public:
  virtual ~SampleSink() = default;
  virtual void take(std::span<const float> samples) = 0;
};

enum class PassEnd {
  done,     // the whole sound went to the sink (or all of it that was there: cut_short)
  stopped,  // the stop callback said so, between two chunks
  failed,   // the decoder or the resampler gave up; reason says why
};

struct PassResult {
  PassEnd end = PassEnd::done;
  std::string reason;        // failed: the library's own reason
  std::uint64_t frames = 0;  // frames the decoder gave
  // Decoded samples (any channel) that were Inf or NaN; each went on as 0,
  // so neither the level nor the resampler ever sees one.
  std::uint64_t non_finite = 0;
  // The decoder stopped short of the length the header declared, after
  // some sound: what was there went to the sink, and the pass is done.
  bool cut_short = false;
};

// Reads `decoder` to its end and hands `sink` every sample. `stop_requested`
// (may be empty) is asked before each chunk, and `frames_read` (may be empty)
// told after each one how many frames the decoder has given so far. Memory
// stays the same whatever the sound's length.
PassResult run_pass(Decoder& decoder, SampleSink& sink, const std::function<bool()>& stop_requested,
                    const std::function<void(std::uint64_t)>& frames_read = {});

}  // namespace zapis::sound
