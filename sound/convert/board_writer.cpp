#include "sound/convert/board_writer.h"

#include <algorithm>
#include <cmath>

namespace zapis::sound {
namespace {

constexpr std::uint8_t silence = 0x80;

}  // namespace

float Noise::tpdf() {
  state_ ^= state_ >> 12;
  state_ ^= state_ << 25;
  state_ ^= state_ >> 27;
  const std::uint64_t r = state_ * 0x2545F4914F6CDD1DULL;
  constexpr float unit = 1.0f / 16777216.0f;  // 24 bits, exact in a float
  const float a = static_cast<float>(r >> 40) * unit;
  const float b = static_cast<float>((r >> 8) & 0xFFFFFF) * unit;
  return a + b - 1.0f;
}

BoardWriter::BoardWriter(file_io::Handle file, float gain, bool dither, std::uint64_t keep_from,
                         std::uint64_t keep_to)
    : file_(file), gain_(gain), dither_(dither), keep_from_(keep_from), keep_to_(keep_to) {
  // The header's place; its lengths are known at the end.
  used_ = canonical_header_size;
  metered_ = used_;
}

void BoardWriter::take(std::span<const float> samples) {
  // The part of this chunk inside the kept stretch.
  const std::uint64_t start = position_;
  position_ += samples.size();
  const std::uint64_t from = std::max(start, keep_from_);
  const std::uint64_t to = std::min(position_, keep_to_);
  if (from >= to) return;
  samples = samples.subspan(from - start, to - from);
  // Past the count field's limit the samples are only counted, so the
  // refusal can say how long the sound is.
  const std::uint64_t room = kept_ < max_board_samples ? max_board_samples - kept_ : 0;
  kept_ += samples.size();
  quantize(samples.first(std::min<std::uint64_t>(samples.size(), room)));
}

std::optional<std::string> BoardWriter::finish() {
  // A short run of zeros at the very end is dithered like one inside.
  zeros_out(true);
  for (std::uint64_t n = std::min(kept_, max_board_samples); n % block_size != 0; ++n) {
    buffer_[used_++] = silence;
    if (used_ == buffer_.size()) flush();
  }
  flush();
  if (error_ != 0) return file_io::os_text(error_);
  const auto data_bytes = static_cast<std::uint32_t>(blocks_of(kept_) * block_size);
  if (!file_io::seek(file_, 0)) return std::string("the file cannot be written at its start");
  if (const int e = file_io::write(file_, canonical_header(data_bytes)); e != 0)
    return file_io::os_text(e);
  return std::nullopt;
}

// Full scale is 128 steps either side of the 0x80 of silence. The offset of
// 128.5 makes truncation round to the nearest step, and a value that leaves
// 0 to 255 is held at the end it passed, never wrapped. The first test is
// written so that it also holds a value that is no number: converting one to
// an integer would be undefined.
void BoardWriter::quantize(std::span<const float> samples) {
  float peak = peak_;
  for (const float x : samples) {
    const float y = x * gain_;
    if (std::fabs(x) < silent_below) {
      // Held back until it is known whether the run is long enough to be
      // silence; once it is, written as it comes.
      ++zeros_;
      if (in_silence_ || zeros_ >= silent_run) {
        zeros_out(false);
        in_silence_ = true;
      }
      continue;
    }
    in_silence_ = false;
    zeros_out(true);
    peak = std::max(peak, std::fabs(y));
    put(y * 128.0f + 128.5f);
  }
  peak_ = peak;
}

void BoardWriter::zeros_out(bool dithered) {
  for (; zeros_ > 0; --zeros_) {
    if (dithered) {
      put(128.5f);
    } else {
      buffer_[used_++] = silence;
      if (used_ == buffer_.size()) flush();
    }
  }
}

void BoardWriter::put(float level) {
  if (dither_) level += noise_.tpdf();
  if (!(level >= 0.0f)) {
    level = 0.0f;
    ++clipped_;
  } else if (level >= 256.0f) {
    level = 255.0f;
    ++clipped_;
  }
  buffer_[used_++] = static_cast<std::uint8_t>(level);
  if (used_ == buffer_.size()) flush();
}

void BoardWriter::flush() {
  meter_.take(std::span<const std::uint8_t>(buffer_.data() + metered_, used_ - metered_));
  metered_ = 0;
  if (error_ == 0 && used_ > 0)
    error_ = file_io::write(file_, std::span<const std::uint8_t>(buffer_.data(), used_));
  used_ = 0;
}

}  // namespace zapis::sound
