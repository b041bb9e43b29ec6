#include "sound/convert.h"

#include <soxr.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "base/utf8_path.h"
#include "sound/decode.h"
#include "sound/file_io.h"
#include "sound/sound_files.h"
#include "sound/wav.h"

namespace zapis::sound {
namespace {

constexpr const char* text_not_sound = "Не звуковой файл: ";
constexpr const char* text_read_failed = "Ошибка чтения файла: ";
constexpr const char* text_no_folder = "Папка не найдена: ";
constexpr const char* text_folder_denied = "Нет доступа к папке: ";
constexpr const char* text_write_failed = "Не удалось записать файл: ";
constexpr const char* text_interrupted = "Преобразование прервано: ";
constexpr const char* text_unchanged = " не изменён";

// Samples decoded at once, all channels together: small enough for any
// channel count, large enough that the per-chunk calls cost nothing.
constexpr std::size_t chunk_samples = 16384;
constexpr std::size_t write_chunk = 65536;
constexpr std::size_t header_size = 44;
constexpr std::uint8_t silence = 0x80;
constexpr std::uint64_t max_samples = std::uint64_t{max_blocks} * block_size;

double to_db(double linear) {
  return linear > 0 ? 20 * std::log10(linear) : -std::numeric_limits<double>::infinity();
}

double from_db(double db) {
  return std::pow(10.0, db / 20);
}

ConvertResult failure(ConvertError error, std::string line, std::string detail = {}) {
  ConvertResult r;
  r.error = error;
  r.line = std::move(line);
  r.detail = std::move(detail);
  return r;
}

// The file being written, removed unless it was put in place.
class NewFile {
 public:
  explicit NewFile(file_io::Created created) : created_(std::move(created)) {}
  ~NewFile() {
    if (created_.file == file_io::no_file) return;
    file_io::close(created_.file);
    file_io::remove(created_.path);
  }
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  file_io::Handle handle() const { return created_.file; }
  // 0, or the system's error code; either way the handle is closed.
  int put_in_place_of(const std::string& final_path) {
    const int e = file_io::commit(created_.file, created_.path, final_path);
    created_.file = file_io::no_file;
    if (e != 0) file_io::remove(created_.path);
    return e;
  }

 private:
  file_io::Created created_;
};

// The input, open for the whole conversion so nobody changes it between the
// two passes (file_io keeps writers out).
class Input {
 public:
  explicit Input(file_io::Handle file) : file_(file) {}
  ~Input() { close(); }
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  file_io::Handle handle() const { return file_; }
  void close() {
    file_io::close(file_);
    file_ = file_io::no_file;
  }

 private:
  file_io::Handle file_;
};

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
  template <typename Sink>
  bool push(std::span<const float> in, Sink& sink) {
    while (!in.empty()) {
      std::size_t used = 0, made = 0;
      if (const soxr_error_t e =
              soxr_process(soxr_, in.data(), in.size(), &used, out_.data(), out_.size(), &made)) {
        failure_ = e;
        return false;
      }
      sink(std::span<const float>(out_.data(), made));
      in = in.subspan(used);
    }
    return true;
  }

  // The end of the input: what the filter still holds.
  template <typename Sink>
  bool finish(Sink& sink) {
    for (;;) {
      std::size_t made = 0;
      if (const soxr_error_t e =
              soxr_process(soxr_, nullptr, 0, nullptr, out_.data(), out_.size(), &made)) {
        failure_ = e;
        return false;
      }
      if (made == 0) return true;
      sink(std::span<const float>(out_.data(), made));
    }
  }

 private:
  soxr_t soxr_ = nullptr;
  std::string failure_;
  std::array<float, chunk_samples> out_{};
};

enum class PassEnd { done, stopped, failed };

bool stop_asked(const ConvertOptions& options) {
  return options.stop_requested && options.stop_requested();
}

// One pass over the sound: decoded, mixed to its mean and resampled, handed
// to `sink` chunk by chunk as mono samples at the board's rate.
template <typename Sink>
PassEnd run_pass(Decoder& decoder, const ConvertOptions& options, Sink& sink, std::string& reason) {
  const auto channels = static_cast<std::size_t>(decoder.channels());
  const std::size_t frames = std::max<std::size_t>(1, chunk_samples / channels);
  std::vector<float> decoded(frames * channels);
  std::vector<float> mono(frames);
  std::unique_ptr<Resampler> resampler;
  if (decoder.sample_rate() != static_cast<int>(board_rate)) {
    resampler = std::make_unique<Resampler>(decoder.sample_rate());
    if (!resampler->failure().empty()) {
      reason = resampler->failure();
      return PassEnd::failed;
    }
  }
  for (;;) {
    if (stop_asked(options)) return PassEnd::stopped;
    const std::size_t n = decoder.read(decoded);
    if (n == 0) break;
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
    const std::span<const float> chunk(mono.data(), n);
    if (!resampler) {
      sink(chunk);
    } else if (!resampler->push(chunk, sink)) {
      reason = resampler->failure();
      return PassEnd::failed;
    }
  }
  reason = decoder.failure();
  if (!reason.empty()) return PassEnd::failed;
  if (resampler && !resampler->finish(sink)) {
    reason = resampler->failure();
    return PassEnd::failed;
  }
  return PassEnd::done;
}

// The first pass: the peak, and where the sound rises above the trim level.
// Whole chunks at a time: the peak loop has nothing else in it, and the loud
// samples are looked for from the ends of each chunk only.
struct Survey {
  float trim_level = 0;
  bool find_loud = false;
  float peak = 0;
  std::uint64_t count = 0;
  std::uint64_t first_loud = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t last_loud = 0;

  void operator()(std::span<const float> samples) {
    float m = peak;
    for (const float x : samples) m = std::max(m, std::fabs(x));
    peak = m;
    if (find_loud) {
      auto loud = [&](float x) { return std::fabs(x) > trim_level; };
      const auto last = std::find_if(samples.rbegin(), samples.rend(), loud);
      if (last != samples.rend()) {
        last_loud = count + static_cast<std::uint64_t>(samples.rend() - last) - 1;
        if (!any_loud())
          first_loud =
              count + static_cast<std::uint64_t>(
                          std::find_if(samples.begin(), samples.end(), loud) - samples.begin());
      }
    }
    count += samples.size();
  }
  bool any_loud() const { return first_loud <= last_loud; }
};

// The first pass's samples, kept on disk for the second, so that the sound
// is decoded and resampled once: 4 bytes a sample at the board's rate, read
// back in chunks, so memory stays flat. A sound longer than spill_limit
// (about four and a half minutes), a scratch folder that takes no file or
// one that fills up sends the second pass back to the input to decode it
// again: the temporary folder may be held in memory (tmpfs), so what is
// kept there stays small whatever the sound's length.
constexpr std::uint64_t spill_limit = 32 << 20;  // bytes

class Spill {
 public:
  explicit Spill(const std::filesystem::path& folder)
      : created_(file_io::create_beside(utf8(folder / "pass"))) {}
  ~Spill() { abandon(); }
  Spill(const Spill&) = delete;
  Spill& operator=(const Spill&) = delete;

  void operator()(std::span<const float> samples) {
    if (created_.file == file_io::no_file) return;
    count_ += samples.size();
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(samples.data()),
                                              samples.size_bytes());
    if (count_ * sizeof(float) > spill_limit || file_io::write(created_.file, bytes) != 0)
      abandon();
  }

  // Whether all of the first pass is there to be read back from its start.
  bool rewind() { return created_.file != file_io::no_file && file_io::seek(created_.file, 0); }

  // The second pass from the kept samples; failed if fewer came back than
  // went in.
  template <typename Sink>
  PassEnd replay(const ConvertOptions& options, Sink& sink) {
    std::vector<float> chunk(chunk_samples);
    const std::span<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(chunk.data()),
                                        chunk.size() * sizeof(float));
    for (std::uint64_t read = 0; read < count_;) {
      if (stop_asked(options)) return PassEnd::stopped;
      const std::size_t n = file_io::read(created_.file, bytes) / sizeof(float);
      if (n == 0) return PassEnd::failed;
      const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(n, count_ - read));
      sink(std::span<const float>(chunk.data(), take));
      read += take;
    }
    return PassEnd::done;
  }

 private:
  void abandon() {
    if (created_.file == file_io::no_file) return;
    file_io::close(created_.file);
    file_io::remove(created_.path);
    created_.file = file_io::no_file;
  }

  file_io::Created created_;
  std::uint64_t count_ = 0;
};

// The dither's generator (xorshift64*): our own, so that every platform and
// standard library gives the same file for the same input.
class Noise {
 public:
  // A triangular value from -1 to 1: the sum of two uniform ones.
  float tpdf() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    const std::uint64_t r = state_ * 0x2545F4914F6CDD1DULL;
    constexpr float unit = 1.0f / 16777216.0f;  // 24 bits, exact in a float
    const float a = static_cast<float>(r >> 40) * unit;
    const float b = static_cast<float>((r >> 8) & 0xFFFFFF) * unit;
    return a + b - 1.0f;
  }

 private:
  std::uint64_t state_ = 0x9E3779B97F4A7C15ULL;
};

std::uint64_t blocks_of(std::uint64_t samples) {
  return (samples + block_size - 1) / block_size;
}

void put16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
  put16(p, v & 0xFFFF);
  put16(p + 2, v >> 16);
}

std::array<std::uint8_t, header_size> canonical_header(std::uint32_t data_bytes) {
  std::array<std::uint8_t, header_size> h{};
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

// The second pass: the samples kept, the gain, the dither, the 8-bit
// rounding with its limits, into the new file behind its header.
class Writer {
 public:
  Writer(file_io::Handle file, float gain, bool dither, std::uint64_t keep_from,
         std::uint64_t keep_to)
      : file_(file), gain_(gain), dither_(dither), keep_from_(keep_from), keep_to_(keep_to) {
    // The header's place; its lengths are known at the end.
    used_ = header_size;
  }

  void operator()(std::span<const float> samples) {
    // The part of this chunk inside the kept stretch.
    const std::uint64_t start = position_;
    position_ += samples.size();
    const std::uint64_t from = std::max(start, keep_from_);
    const std::uint64_t to = std::min(position_, keep_to_);
    if (from >= to) return;
    samples = samples.subspan(from - start, to - from);
    // Past the count field's limit the samples are only counted, so the
    // refusal can say how long the sound is.
    const std::uint64_t room = kept_ < max_samples ? max_samples - kept_ : 0;
    kept_ += samples.size();
    samples = samples.first(std::min<std::uint64_t>(samples.size(), room));
    while (!samples.empty()) {
      const std::size_t n = std::min(samples.size(), buffer_.size() - used_);
      quantize(samples.first(n));
      samples = samples.subspan(n);
      if (used_ == buffer_.size()) flush();
    }
  }

  std::uint64_t kept() const { return kept_; }
  float peak() const { return peak_; }
  std::uint64_t clipped() const { return clipped_; }

  // Pads to a whole block, then writes out the rest and the header. Empty
  // when written, else the system's reason. Only for at most max_samples.
  std::optional<std::string> finish() {
    for (std::uint64_t n = kept_; n % block_size != 0; ++n) {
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

 private:
  // Full scale is 128 steps either side of the 0x80 of silence. The offset
  // of 128.5 makes truncation round to the nearest step, and a value that
  // leaves 0 to 255 is held at the end it passed, never wrapped.
  void quantize(std::span<const float> samples) {
    std::uint8_t* out = buffer_.data() + used_;
    float peak = peak_;
    for (const float x : samples) {
      const float y = x * gain_;
      peak = std::max(peak, std::fabs(y));
      float level = y * 128.0f + 128.5f;
      if (dither_) level += noise_.tpdf();
      if (level < 0.0f) {
        level = 0.0f;
        ++clipped_;
      } else if (level >= 256.0f) {
        level = 255.0f;
        ++clipped_;
      }
      *out++ = static_cast<std::uint8_t>(level);
    }
    peak_ = peak;
    used_ += samples.size();
  }

  void flush() {
    if (error_ == 0 && used_ > 0)
      error_ = file_io::write(file_, std::span<const std::uint8_t>(buffer_.data(), used_));
    used_ = 0;
  }

  file_io::Handle file_;
  float gain_;
  bool dither_;
  std::uint64_t keep_from_, keep_to_;
  std::uint64_t position_ = 0;
  std::uint64_t kept_ = 0;
  float peak_ = 0;
  std::uint64_t clipped_ = 0;
  Noise noise_;
  std::array<std::uint8_t, write_chunk> buffer_{};
  std::size_t used_ = 0;
  int error_ = 0;
};

ConvertResult too_long(const std::filesystem::path& output, std::uint64_t samples) {
  WavInfo info;
  info.verdict = Verdict::too_long;
  info.blocks = blocks_of(samples);
  ConvertResult r = failure(ConvertError::too_long, refusal_line(utf8(output.filename()), info));
  r.blocks = info.blocks;
  return r;
}

// Where the new file may go: its folder must be there, and `output` no folder.
std::optional<ConvertResult> output_problem(const std::filesystem::path& output) {
  std::error_code ec;
  const std::filesystem::path folder = output.parent_path();
  if (!folder.empty() && !std::filesystem::is_directory(folder, ec))
    return failure(ConvertError::output_folder_missing, text_no_folder + utf8(folder));
  if (std::filesystem::is_directory(output, ec))
    return failure(ConvertError::write_failed, describe(FileProblem::is_folder, utf8(output)));
  return std::nullopt;
}

ConvertResult not_created(const file_io::Created& c, const std::filesystem::path& output) {
  std::filesystem::path folder = output.parent_path();
  std::error_code ec;
  if (folder.empty()) folder = std::filesystem::current_path(ec);
  const std::string detail = file_io::os_text(c.os_code);
  switch (c.problem) {
    case FileProblem::not_found:
      return failure(ConvertError::output_folder_missing, text_no_folder + utf8(folder), detail);
    case FileProblem::no_access:
      return failure(ConvertError::output_folder_denied, text_folder_denied + utf8(folder), detail);
    default:
      return failure(ConvertError::write_failed,
                     text_write_failed + utf8(output) + " (" + detail + ")", detail);
  }
}

ConvertResult write_failed(const std::filesystem::path& output, const std::string& detail) {
  return failure(ConvertError::write_failed, text_write_failed + utf8(output) + " (" + detail + ")",
                 detail);
}

// One conversion, as a list of steps; each gives the failure that ends it,
// or nothing. What a step leaves (the open input, the new file) is let go
// by the destructors, so an early end removes the new file.
class Conversion {
 public:
  Conversion(const std::filesystem::path& input, const std::filesystem::path& output,
             const ConvertOptions& options)
      : input_(input), output_(output), options_(options), input_text_(utf8(input)) {}

  // The input opened and a decoder found for it.
  std::optional<ConvertResult> open_input() {
    const file_io::Opened opened = file_io::open_for_reading(input_text_);
    if (opened.file == file_io::no_file)
      return failure(opened.problem == FileProblem::not_found ? ConvertError::input_missing
                                                              : ConvertError::input_unreadable,
                     describe(opened.problem, input_text_),
                     opened.os_code ? file_io::os_text(opened.os_code) : std::string{});
    source_.emplace(opened.file);
    decoder_ = open_decoder(source_->handle(), utf8(input_.filename()));
    if (!decoder_.decoder)
      return failure(ConvertError::not_sound,
                     text_not_sound + input_text_ + " (" + decoder_.reason + ")", decoder_.reason);
    return std::nullopt;
  }

  // The new file beside the output.
  std::optional<ConvertResult> open_output() {
    if (auto problem = output_problem(output_)) return problem;
    const file_io::Created created = file_io::create_beside(utf8(output_));
    if (created.file == file_io::no_file) return not_created(created, output_);
    target_.emplace(created);
    return std::nullopt;
  }

  // The gain and the stretch to keep: from the options, or from a first
  // pass over the sound when the peak or the trim needs one.
  std::optional<ConvertResult> plan() {
    if (options_.gain_db) gain_ = static_cast<float>(from_db(*options_.gain_db));
    if (!surveyed()) return std::nullopt;
    std::error_code ec;
    const std::filesystem::path scratch = options_.scratch_folder.empty()
                                              ? std::filesystem::temp_directory_path(ec)
                                              : options_.scratch_folder;
    if (!scratch.empty()) spill_ = std::make_unique<Spill>(scratch);
    Survey survey{static_cast<float>(from_db(trim_threshold_db)), options_.trim};
    auto look_and_keep = [&](std::span<const float> samples) {
      survey(samples);
      if (spill_) (*spill_)(samples);
    };
    std::string reason;
    if (const PassEnd end = run_pass(*decoder_.decoder, options_, look_and_keep, reason);
        end != PassEnd::done)
      return broke_off(end, reason);
    if (normalizing() && survey.peak > 0)
      gain_ = static_cast<float>(from_db(target_peak_db) / survey.peak);
    keep_to_ = survey.count;
    if (options_.trim && survey.any_loud()) {
      const auto margin = static_cast<std::uint64_t>(board_rate * trim_margin.count() / 1000);
      keep_from_ = survey.first_loud > margin ? survey.first_loud - margin : 0;
      keep_to_ = std::min(survey.count, survey.last_loud + 1 + margin);
    }
    if (keep_to_ - keep_from_ > max_samples) return too_long(output_, keep_to_ - keep_from_);
    if (spill_ && !spill_->rewind()) spill_.reset();
    return std::nullopt;
  }

  // The samples into the new file: from what the first pass kept, or
  // decoded (again) from the input.
  std::optional<ConvertResult> write() {
    writer_.emplace(target_->handle(), gain_, options_.dither, keep_from_, keep_to_);
    if (spill_) {
      const PassEnd end = spill_->replay(options_, *writer_);
      spill_.reset();
      if (end == PassEnd::stopped) return broke_off(end, {});
      if (end == PassEnd::done) return finish_file();
      // The kept samples did not all come back: start the file again from
      // the input.
      if (!file_io::seek(target_->handle(), 0))
        return write_failed(output_, "the file cannot be written at its start");
      writer_.emplace(target_->handle(), gain_, options_.dither, keep_from_, keep_to_);
    }
    if (surveyed()) {
      decoder_.decoder.reset();
      if (!file_io::seek(source_->handle(), 0))
        return broke_off(PassEnd::failed, "the file cannot be read from its start");
      decoder_ = open_decoder(source_->handle(), utf8(input_.filename()));
      if (!decoder_.decoder) return broke_off(PassEnd::failed, decoder_.reason);
    }
    std::string reason;
    if (const PassEnd end = run_pass(*decoder_.decoder, options_, *writer_, reason);
        end != PassEnd::done)
      return broke_off(end, reason);
    return finish_file();
  }

  // The new file in place of the output.
  ConvertResult put_in_place() {
    // The input is let go first: Windows replaces no file that is open, and
    // the output may be the input itself.
    decoder_.decoder.reset();
    source_.reset();
    if (const int e = target_->put_in_place_of(utf8(output_)); e != 0)
      return write_failed(output_, file_io::os_text(e));
    ConvertResult r;
    r.seconds = static_cast<double>(writer_->kept()) / board_rate;
    r.blocks = blocks_of(writer_->kept());
    r.peak_db = to_db(writer_->peak());
    r.gain_db = to_db(gain_);
    r.clipped = writer_->clipped();
    return r;
  }

 private:
  bool normalizing() const { return !options_.gain_db && !options_.keep_level; }
  bool surveyed() const { return normalizing() || options_.trim; }

  std::optional<ConvertResult> finish_file() {
    if (writer_->kept() > max_samples) return too_long(output_, writer_->kept());
    if (const auto problem = writer_->finish()) return write_failed(output_, *problem);
    return std::nullopt;
  }

  ConvertResult broke_off(PassEnd end, const std::string& reason) const {
    if (end == PassEnd::stopped)
      return failure(ConvertError::interrupted, text_interrupted + utf8(output_) + text_unchanged);
    return failure(ConvertError::read_failed, text_read_failed + input_text_ + " (" + reason + ")",
                   reason);
  }

  const std::filesystem::path& input_;
  const std::filesystem::path& output_;
  const ConvertOptions& options_;
  const std::string input_text_;
  std::optional<Input> source_;
  OpenedDecoder decoder_;
  std::optional<NewFile> target_;
  std::unique_ptr<Spill> spill_;
  std::optional<Writer> writer_;
  float gain_ = 1.0f;
  std::uint64_t keep_from_ = 0;
  std::uint64_t keep_to_ = std::numeric_limits<std::uint64_t>::max();
};

}  // namespace

ConvertResult convert_sound(const std::filesystem::path& input, const std::filesystem::path& output,
                            const ConvertOptions& options) {
  Conversion c(input, output, options);
  if (auto failed = c.open_input()) return std::move(*failed);
  if (auto failed = c.open_output()) return std::move(*failed);
  if (auto failed = c.plan()) return std::move(*failed);
  if (auto failed = c.write()) return std::move(*failed);
  return c.put_in_place();
}

}  // namespace zapis::sound
