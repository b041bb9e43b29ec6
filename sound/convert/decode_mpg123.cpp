// libmpg123 behind the decoder interface, in feed mode: we read the file in
// chunks and hand them over, so mpg123 needs no file access of its own and
// never seeks.
#include <mpg123.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sound/convert/decode.h"

namespace zapis::sound {
namespace {

constexpr std::size_t feed_chunk = 16384;

// Once per process; since mpg123 1.27 it does nothing, before that it was
// required.
void init_library() {
  static const int done = mpg123_init();
  (void)done;
}

// The widest frame mpg123 gives at once: 1152 samples of 2 channels.
constexpr std::size_t decoded_chunk = 1152 * 2 * 4;

class Mpg123Decoder final : public Decoder {
 public:
  explicit Mpg123Decoder(file_io::Handle file) : file_(file) {
    init_library();
    int error = MPG123_OK;
    handle_ = mpg123_new(nullptr, &error);
    if (!handle_) {
      failure_ = mpg123_plain_strerror(error);
      return;
    }
    // No printouts of its own; encoder delay and padding dropped where the
    // file's LAME tag states them, so the length is the sound's. Two calls:
    // a build without gapless support refuses that flag, and would refuse
    // both together.
    mpg123_param(handle_, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
    mpg123_param(handle_, MPG123_ADD_FLAGS, MPG123_GAPLESS, 0.0);
    // Float where the build decodes to float (a fixed-point build does not),
    // else 16 bits; any rate, one or two channels, as the stream has them.
    float_ = supports(MPG123_ENC_FLOAT_32);
    mpg123_format_none(handle_);
    const long* rates = nullptr;
    std::size_t rate_count = 0;
    mpg123_rates(&rates, &rate_count);
    for (std::size_t i = 0; i < rate_count; ++i)
      mpg123_format(handle_, rates[i], MPG123_MONO | MPG123_STEREO,
                    float_ ? MPG123_ENC_FLOAT_32 : MPG123_ENC_SIGNED_16);
    if (mpg123_open_feed(handle_) != MPG123_OK) {
      failure_ = mpg123_strerror(handle_);
      return;
    }
    find_format();
  }
  ~Mpg123Decoder() override {
    if (handle_) mpg123_delete(handle_);
  }
  Mpg123Decoder(const Mpg123Decoder&) = delete;
  Mpg123Decoder& operator=(const Mpg123Decoder&) = delete;

  bool opened() const { return channels_ > 0; }
  int channels() const override { return channels_; }
  int sample_rate() const override { return static_cast<int>(rate_); }
  // In feed mode mpg123 sees no file size, and a frame count in a tag is
  // not always there or true; the length is learnt by decoding.
  std::optional<std::uint64_t> frames() const override { return std::nullopt; }
  std::string failure() const override { return failure_; }
  bool ended_early() const override { return promised_ > 0 && given_ < promised_; }

  std::size_t read(std::span<float> out) override {
    const auto channels = static_cast<std::size_t>(channels_);
    std::size_t filled = 0;  // samples, not frames
    while (out.size() - filled >= channels) {
      if (pending_at_ == pending_.size() && !decode_more()) break;
      const std::size_t n =
          std::min(pending_.size() - pending_at_, (out.size() - filled) / channels * channels);
      std::copy_n(pending_.begin() + static_cast<std::ptrdiff_t>(pending_at_), n,
                  out.begin() + static_cast<std::ptrdiff_t>(filled));
      pending_at_ += n;
      filled += n;
    }
    given_ += static_cast<std::int64_t>(filled / channels);
    return filled / channels;
  }

  // The reason the stream could not be opened.
  std::string reason() const { return failure_.empty() ? "no MPEG audio frames found" : failure_; }

 private:
  static bool supports(int encoding) {
    const int* list = nullptr;
    std::size_t count = 0;
    mpg123_encodings(&list, &count);
    for (std::size_t i = 0; i < count; ++i)
      if (list[i] == encoding) return true;
    return false;
  }

  // Feeds the stream until its first frame says what it holds. Samples that
  // come with it wait in pending_.
  void find_format() {
    while (channels_ == 0 && decode_more()) {
    }
  }

  // Hands mpg123 the next chunk of the file; false at its end.
  bool feed() {
    std::array<std::uint8_t, feed_chunk> chunk{};
    const std::size_t n = file_io::read(file_, chunk);
    if (n == 0) return false;
    return mpg123_feed(handle_, chunk.data(), n) == MPG123_OK;
  }

  // Decodes what comes next into pending_; false at the end or on a failure.
  bool decode_more() {
    pending_.clear();
    pending_at_ = 0;
    std::array<unsigned char, decoded_chunk> bytes{};
    for (;;) {
      std::size_t done = 0;
      const int status = mpg123_read(handle_, bytes.data(), bytes.size(), &done);
      if (status == MPG123_NEW_FORMAT) {
        int channels = 0, encoding = 0;
        long rate = 0;
        mpg123_getformat(handle_, &rate, &channels, &encoding);
        // The board's sound has one rate; a stream that changes its own
        // midway (joined files) cannot be resampled as one.
        if (channels_ != 0 && (rate != rate_ || channels != channels_)) {
          failure_ = "the stream changes its format midway";
          return false;
        }
        // Before the first frame is decoded the length is known only from an
        // Info or Xing frame (its frame count, less the encoder's delay and
        // padding a LAME tag states); without one it is learnt by decoding.
        if (channels_ == 0) promised_ = std::max<std::int64_t>(0, mpg123_length(handle_));
        rate_ = rate;
        channels_ = channels;
      } else if (status == MPG123_NEED_MORE) {
        if (done == 0 && !feed()) return false;
      } else if (status == MPG123_DONE) {
        if (done == 0) return false;
      } else if (status != MPG123_OK) {
        failure_ = mpg123_strerror(handle_);
        return false;
      }
      if (done > 0) {
        append(std::span(bytes.data(), done));
        return true;
      }
    }
  }

  void append(std::span<const unsigned char> bytes) {
    if (float_) {
      pending_.resize(bytes.size() / sizeof(float));
      std::memcpy(pending_.data(), bytes.data(), pending_.size() * sizeof(float));
      return;
    }
    pending_.resize(bytes.size() / sizeof(std::int16_t));
    for (std::size_t i = 0; i < pending_.size(); ++i) {
      std::int16_t s = 0;
      std::memcpy(&s, bytes.data() + i * sizeof s, sizeof s);
      pending_[i] = static_cast<float>(s) / 32768.0f;
    }
  }

  file_io::Handle file_;
  mpg123_handle* handle_ = nullptr;
  bool float_ = false;
  int channels_ = 0;
  long rate_ = 0;
  std::vector<float> pending_;
  std::size_t pending_at_ = 0;
  std::string failure_;
  std::int64_t promised_ = 0;  // frames the stream's tag promises, 0 where it has none
  std::int64_t given_ = 0;     // frames read() has given
};

}  // namespace

OpenedDecoder open_mpg123_decoder(file_io::Handle file) {
  auto decoder = std::make_unique<Mpg123Decoder>(file);
  if (!decoder->opened()) return {nullptr, decoder->reason()};
  return {std::move(decoder), {}};
}

}  // namespace zapis::sound
