#include "sound/convert/resample.h"

#include <soxr.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "sound/wav.h"

namespace zapis::sound {
namespace {

// Samples decoded at once, all channels together: small enough for any
// channel count, large enough that the per-chunk calls cost nothing.
constexpr std::size_t chunk_samples = 16384;

// libsoxr, streaming: mono float in at the source's rate, out at the board's.
class Resampler {
 public:
  explicit Resampler(double input_rate) {
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    soxr_error_t error = nullptr;
    soxr_ = soxr_create(input_rate, board_rate, 1, &error, &io, &quality, nullptr);
    if (error) failure_ = error;
  }
  ~Resampler() {
    if (soxr_) soxr_delete(soxr_);
  }
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  const std::string& failure() const { return failure_; }

  // Resamples `in`; hands `sink` what comes out, in as many pieces as needed.
  bool push(std::span<const float> in, SampleSink& sink) {
    while (!in.empty()) {
      std::size_t used = 0, made = 0;
      if (const soxr_error_t e =
              soxr_process(soxr_, in.data(), in.size(), &used, out_.data(), out_.size(), &made)) {
        failure_ = e;
        return false;
      }
      sink.take(std::span<const float>(out_.data(), made));
      in = in.subspan(used);
    }
    return true;
  }

  // The end of the input: what the filter still holds.
  bool finish(SampleSink& sink) {
    for (;;) {
      std::size_t made = 0;
      if (const soxr_error_t e =
              soxr_process(soxr_, nullptr, 0, nullptr, out_.data(), out_.size(), &made)) {
        failure_ = e;
        return false;
      }
      if (made == 0) return true;
      sink.take(std::span<const float>(out_.data(), made));
    }
  }

 private:
  soxr_t soxr_ = nullptr;
  std::string failure_;
  std::array<float, chunk_samples> out_{};
};

// One Inf or NaN would spread through the filter over a thousand samples,
// and through the peak into the gain of the whole sound; converting one to
// an integer is undefined. Each becomes silence here, before anything sees
// it.
std::uint64_t zero_non_finite(std::span<float> samples) {
  std::uint64_t found = 0;
  for (float& x : samples) {
    if (!std::isfinite(x)) {
      x = 0.0f;
      ++found;
    }
  }
  return found;
}

void mix_to_mono(std::span<const float> decoded, std::size_t channels, std::span<float> mono) {
  const std::size_t n = mono.size();
  if (channels == 1) {
    std::copy_n(decoded.begin(), n, mono.begin());
  } else if (channels == 2) {
    // The common case, in a loop the compiler can vectorize.
    for (std::size_t i = 0; i < n; ++i) mono[i] = (decoded[2 * i] + decoded[2 * i + 1]) * 0.5f;
  } else {
    const float scale = 1.0f / static_cast<float>(channels);
    for (std::size_t i = 0; i < n; ++i) {
      float sum = 0;
      for (std::size_t c = 0; c < channels; ++c) sum += decoded[i * channels + c];
      mono[i] = sum * scale;
    }
  }
}

PassResult failed(PassResult r, std::string reason) {
  r.end = PassEnd::failed;
  r.reason = std::move(reason);
  return r;
}

}  // namespace

PassResult run_pass(Decoder& decoder, SampleSink& sink, const std::function<bool()>& stop_requested,
                    const std::function<void(std::uint64_t)>& frames_read) {
  PassResult r;
  const auto channels = static_cast<std::size_t>(decoder.channels());
  const std::size_t frames = std::max<std::size_t>(1, chunk_samples / channels);
  std::vector<float> decoded(frames * channels);
  std::vector<float> mono(frames);
  std::unique_ptr<Resampler> resampler;
  if (decoder.sample_rate() != static_cast<int>(board_rate)) {
    resampler = std::make_unique<Resampler>(decoder.sample_rate());
    if (!resampler->failure().empty()) return failed(r, resampler->failure());
  }
  for (;;) {
    if (stop_requested && stop_requested()) {
      r.end = PassEnd::stopped;
      return r;
    }
    const std::size_t n = decoder.read(decoded);
    if (n == 0) break;
    r.frames += n;
    r.non_finite += zero_non_finite(std::span(decoded).first(n * channels));
    const std::span<float> chunk = std::span(mono).first(n);
    mix_to_mono(decoded, channels, chunk);
    if (!resampler) {
      sink.take(chunk);
    } else if (!resampler->push(chunk, sink)) {
      return failed(r, resampler->failure());
    }
    if (frames_read) frames_read(r.frames);
  }
  const std::optional<std::uint64_t> declared = decoder.frames();
  if (const std::string reason = decoder.failure(); !reason.empty()) {
    // A decoder that loses its way short of the declared length, after some
    // sound, has met the end of a file cut short (libFLAC says "lost sync"):
    // what came before is the sound that is there.
    if (r.frames == 0 || !declared || r.frames >= *declared) return failed(r, reason);
    r.cut_short = true;
  } else if (declared ? r.frames < *declared : decoder.ended_early()) {
    r.cut_short = true;
  }
  if (resampler && !resampler->finish(sink)) return failed(r, resampler->failure());
  return r;
}

}  // namespace zapis::sound
