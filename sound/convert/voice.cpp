#include "sound/convert/voice.h"

#include <ebur128.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <optional>
#include <utility>

#include "sound/convert/board_writer.h"
#include "sound/wav.h"

namespace zapis::sound {
namespace {

constexpr double rate = board_rate;

// The compressor's working level: the input is brought to this loudness
// before it, so that its threshold sits at the same place in every voice.
constexpr double working_lufs = -23.0;
constexpr float threshold_db = -30.0f;
constexpr float ratio = 2.5f;
constexpr float knee_db = 10.0f;
constexpr double detector_s = 0.015;
constexpr double attack_s = 0.010;
constexpr double release_s = 0.250;
// The band: the horns' own, with the middle of speech lifted a little.
constexpr double rotator_hz = 300;
constexpr int rotator_sections = 2;
constexpr double presence_hz = 2000;
constexpr double presence_db = 4;
constexpr double lowpass_hz = 6000;
// The limiter.
constexpr int lookahead = 64;  // 2 ms
constexpr double limiter_release_s = 0.060;
// The make-up gain is judged on windows of 10 ms of the compressed speech;
// those more than this below its loudness are pauses and breaths.
constexpr std::size_t window = 320;
constexpr double active_below_db = 20.0;
constexpr double loudest_share = 0.01;

double coefficient(double seconds) {
  return 1.0 - std::exp(-1.0 / (seconds * rate));
}

float from_db(double db) {
  return static_cast<float>(std::pow(10.0, db / 20));
}

// The 4x interpolation's three phases between two samples: a sinc under a
// Kaiser window, 16 taps each, each scaled to pass DC unchanged.
struct Phases {
  static constexpr std::size_t taps = 16;
  std::array<std::array<float, taps>, 3> k{};
  Phases() {
    constexpr double beta = 6.0;
    const auto bessel0 = [](double x) {
      double sum = 1, term = 1;
      for (int i = 1; i < 30; ++i) {
        term *= (x / (2 * i)) * (x / (2 * i));
        sum += term;
      }
      return sum;
    };
    for (int p = 1; p <= 3; ++p) {
      std::array<double, taps> c{};
      double total = 0;
      for (int j = -7; j <= 8; ++j) {
        const double u = p / 4.0 - j;
        const double sinc = std::sin(std::numbers::pi * u) / (std::numbers::pi * u);
        const double r = u / 8.5;
        const double w = bessel0(beta * std::sqrt(std::max(0.0, 1 - r * r))) / bessel0(beta);
        c[static_cast<std::size_t>(j + 7)] = sinc * w;
        total += sinc * w;
      }
      for (std::size_t i = 0; i < taps; ++i)
        k[static_cast<std::size_t>(p - 1)][i] = static_cast<float>(c[i] / total);
    }
  }
};

const Phases& phases() {
  static const Phases p;
  return p;
}

// The true peak around each sample: the highest magnitude of it and of the
// three points a 4x oversampling puts between it and the next, known
// `delay` samples after it went in. With the sample and its silence mark
// given back in step. A chunk at a time, each phase over the whole chunk:
// every point is still summed tap by tap in the same order, but the points
// of a chunk are worked out side by side (the compiler's vector lanes)
// instead of one long chain of additions a sample.
class TruePeakReader {
 public:
  static constexpr int delay = 8;

  struct Reading {
    float sample;
    float peak;
    bool silent;
  };

  // One reading for each of the `n` samples of `x` (with their silence
  // marks), into `out`: the first `delay` of all are of the zeros before the
  // sound.
  void take(const float* x, const std::uint8_t* silent, std::size_t n, Reading* out) {
    constexpr std::size_t taps = Phases::taps;
    constexpr auto mid = static_cast<std::size_t>(taps - 1 - delay);
    while (n > 0) {
      const std::size_t c = std::min(n, part);
      std::copy(x, x + c, history_.begin() + kept);
      std::copy(silent, silent + c, marks_.begin() + kept);
      // The point read for the j-th new sample lies at history_[j + mid],
      // with the taps over history_[j] to history_[j + taps - 1].
      for (std::size_t j = 0; j < c; ++j) best_[j] = std::fabs(history_[j + mid]);
      for (const auto& k : phases().k) {
        std::fill(point_.begin(), point_.begin() + static_cast<std::ptrdiff_t>(c), 0.0f);
        for (std::size_t i = 0; i < taps; ++i) {
          const float ki = k[i];
          const float* h = history_.data() + i;
          for (std::size_t j = 0; j < c; ++j) point_[j] += ki * h[j];
        }
        for (std::size_t j = 0; j < c; ++j) best_[j] = std::max(best_[j], std::fabs(point_[j]));
      }
      for (std::size_t j = 0; j < c; ++j)
        out[j] = {history_[j + mid], best_[j], marks_[j + mid] != 0};
      std::copy(history_.begin() + static_cast<std::ptrdiff_t>(c),
                history_.begin() + static_cast<std::ptrdiff_t>(c + kept), history_.begin());
      std::copy(marks_.begin() + static_cast<std::ptrdiff_t>(c),
                marks_.begin() + static_cast<std::ptrdiff_t>(c + kept), marks_.begin());
      x += c;
      silent += c;
      out += c;
      n -= c;
    }
  }

 private:
  static constexpr std::size_t part = 256;
  // The samples before the chunk that its first points reach back to.
  static constexpr std::size_t kept = Phases::taps - 1;
  std::array<float, kept + part> history_{};
  std::array<std::uint8_t, kept + part> marks_{};
  std::array<float, part> best_{};
  std::array<float, part> point_{};
};

// One biquad section, transposed direct form II, in double.
struct Section {
  double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  double z1 = 0, z2 = 0;
  double run(double x) {
    const double out = b0 * x + z1;
    z1 = b1 * x - a1 * out + z2;
    z2 = b2 * x - a2 * out;
    return out;
  }
};

// A 4th-order Butterworth high-pass in two bilinear sections, in double:
// at 200 Hz and 32 kHz its poles lie close to the unit circle.
class HighPass {
 public:
  HighPass() {
    constexpr double q[] = {0.54119610, 1.30656296};
    const double w0 = 2 * std::numbers::pi * voice_highpass_hz / rate;
    for (std::size_t i = 0; i < sections_.size(); ++i) {
      const double alpha = std::sin(w0) / (2 * q[i]);
      const double c = std::cos(w0);
      const double a0 = 1 + alpha;
      Section& s = sections_[i];
      s.b0 = (1 + c) / 2 / a0;
      s.b1 = -(1 + c) / a0;
      s.b2 = s.b0;
      s.a1 = -2 * c / a0;
      s.a2 = (1 - alpha) / a0;
    }
  }
  float run(float x) {
    double y = x;
    for (Section& s : sections_) y = s.run(y);
    return static_cast<float>(y);
  }

 private:
  std::array<Section, 2> sections_;
};

// Biquads in series, in double: RBJ's low-pass and all-pass.
class Biquads {
 public:
  void add_lowpass(double hz, double q) { add(hz, q, false); }
  void add_allpass(double hz, double q) { add(hz, q, true); }
  void add_peak(double hz, double q, double db) {
    const double w0 = 2 * std::numbers::pi * hz / rate;
    const double alpha = std::sin(w0) / (2 * q);
    const double c = std::cos(w0);
    const double a = std::pow(10.0, db / 40);
    const double a0 = 1 + alpha / a;
    Section s;
    s.b0 = (1 + alpha * a) / a0;
    s.b1 = -2 * c / a0;
    s.b2 = (1 - alpha * a) / a0;
    s.a1 = -2 * c / a0;
    s.a2 = (1 - alpha / a) / a0;
    sections_.push_back(s);
  }
  float run(float x) {
    double y = x;
    for (Section& s : sections_) y = s.run(y);
    return static_cast<float>(y);
  }

 private:
  void add(double hz, double q, bool allpass) {
    const double w0 = 2 * std::numbers::pi * hz / rate;
    const double alpha = std::sin(w0) / (2 * q);
    const double c = std::cos(w0);
    const double a0 = 1 + alpha;
    Section s;
    if (allpass) {
      s.b0 = (1 - alpha) / a0;
      s.b1 = -2 * c / a0;
      s.b2 = 1;
    } else {
      s.b0 = (1 - c) / 2 / a0;
      s.b1 = (1 - c) / a0;
      s.b2 = s.b0;
    }
    s.a1 = -2 * c / a0;
    s.a2 = (1 - alpha) / a0;
    sections_.push_back(s);
  }
  std::vector<Section> sections_;
};

// The high-pass and the compressor, after the gain that brings the input to
// the working level. Marks a sample silent where the input has been exactly 0
// for voice_settle.
class Front {
 public:
  explicit Front(float pre_gain) : pre_gain_(pre_gain) {
    // All-pass sections turn the phase of the voice's low harmonics: the
    // pulses of a voice come out less lopsided, with lower peaks for the
    // same sound, and nothing is heard of it.
    for (int i = 0; i < rotator_sections; ++i) shape_.add_allpass(rotator_hz, 0.7);
    shape_.add_peak(presence_hz, 0.7, presence_db);
    shape_.add_lowpass(lowpass_hz, 0.54119610);
    shape_.add_lowpass(lowpass_hz, 1.30656296);
  }

  float take(float x, bool& silent) {
    zeros_ = std::fabs(x) < silent_below ? std::min(zeros_ + 1, settle_) : 0;
    silent = zeros_ >= settle_;
    const float v = shape_.run(highpass_.run(x)) * pre_gain_;
    mean_square_ += detect_ * (v * v - mean_square_);
    // The gain is worked out every `step` samples and moves in a straight
    // line between: far below any time constant here, and it spares a
    // logarithm and an exponential a sample.
    if (++since_ == step) {
      since_ = 0;
      const float over = 10.0f * std::log10(mean_square_ + 1e-12f) - threshold_db;
      // The soft knee: no reduction below it, the full ratio above it, a
      // parabola between.
      float wanted = 0;
      if (2 * over >= knee_db)
        wanted = (1 / ratio - 1) * over;
      else if (2 * over > -knee_db)
        wanted = (1 / ratio - 1) * (over + knee_db / 2) * (over + knee_db / 2) / (2 * knee_db);
      reduction_db_ += (wanted < reduction_db_ ? attack_ : release_) * (wanted - reduction_db_);
      const float next = std::exp(reduction_db_ * (std::numbers::ln10_v<float> / 20));
      slope_ = (next - gain_) / step;
    }
    gain_ += slope_;
    return v * gain_;
  }

 private:
  static constexpr int step = 8;
  // Each coefficient for `step` samples at once.
  static float stepped(double seconds) {
    return static_cast<float>(1.0 - std::pow(1.0 - coefficient(seconds), step));
  }
  const std::uint32_t settle_ =
      static_cast<std::uint32_t>(rate * static_cast<double>(voice_settle.count()) / 1000);
  const float detect_ = static_cast<float>(coefficient(detector_s));
  const float attack_ = stepped(attack_s);
  const float release_ = stepped(release_s);
  HighPass highpass_;
  Biquads shape_;
  float pre_gain_;
  float mean_square_ = 0;
  float reduction_db_ = 0;
  float gain_ = 1;
  float slope_ = 0;
  int since_ = 0;
  std::uint32_t zeros_ = 0;
};

// libebur128's integrated loudness of float samples at the board's rate; the
// histogram keeps its memory flat.
class Loudness {
 public:
  Loudness() : meter_(ebur128_init(1, board_rate, EBUR128_MODE_I | EBUR128_MODE_HISTOGRAM)) {}
  ~Loudness() {
    if (meter_) ebur128_destroy(&meter_);
  }
  Loudness(const Loudness&) = delete;
  Loudness& operator=(const Loudness&) = delete;

  void take(std::span<const float> samples) {
    if (meter_ && !samples.empty())
      ebur128_add_frames_float(meter_, samples.data(), samples.size());
  }
  // -inf when nothing lies above the gate.
  double lufs() const {
    double l = -HUGE_VAL;
    if (!meter_ || ebur128_loudness_global(meter_, &l) != EBUR128_SUCCESS) return -HUGE_VAL;
    return l;
  }

 private:
  ebur128_state* meter_;
};

// The gain each sample needs to keep the ceiling, the lowest of it over the
// look-ahead, let go slowly, and averaged over the look-ahead: it has reached
// its depth when the peak arrives, and it never moves in a step.
class Limiter {
 public:
  explicit Limiter(float ceiling)
      : ceiling_(ceiling), release_(static_cast<float>(coefficient(limiter_release_s))) {}

  static constexpr int delay = lookahead - 1;

  // Takes a sample with its true-peak reading and silence mark; gives the
  // sample `delay` before it, limited, once there is one.
  bool take(const TruePeakReader::Reading& in, float& out) {
    const float need = in.peak > ceiling_ ? ceiling_ / in.peak : 1.0f;
    // The lowest need of the look-ahead: a queue of rising needs, each
    // dropped once a later one lies at or below it or it falls out behind.
    while (size_ > 0 && need_[(first_ + size_ - 1) % room] >= need) --size_;
    at_[(first_ + size_) % room] = count_;
    need_[(first_ + size_) % room] = need;
    ++size_;
    while (at_[first_] + lookahead <= count_) {
      first_ = (first_ + 1) % room;
      --size_;
    }
    held_ = std::min(need_[first_], held_ + (1.0f - held_) * release_);
    const auto at = static_cast<std::size_t>(count_ % lookahead);
    sum_ += static_cast<double>(held_) - gains_[at];
    gains_[at] = held_;
    samples_[at] = in.sample;
    silent_[at] = in.silent;
    ++count_;
    if (count_ < lookahead) return false;
    // The slot taken next holds the sample `delay` before the newest; the
    // gains of the newest `lookahead` samples all lie at or below what it
    // needs.
    const auto oldest = static_cast<std::size_t>(count_ % lookahead);
    out = silent_[oldest] ? 0.0f : samples_[oldest] * static_cast<float>(sum_ / lookahead);
    return true;
  }

 private:
  float ceiling_;
  float release_;
  float held_ = 1.0f;
  double sum_ = 0;
  std::uint64_t count_ = 0;
  // Room for the whole look-ahead and the one just come: a power of two.
  static constexpr std::size_t room = 2 * lookahead;
  std::array<std::uint64_t, room> at_{};
  std::array<float, room> need_{};
  std::size_t first_ = 0;
  std::size_t size_ = 0;
  std::array<double, lookahead> gains_{};
  std::array<float, lookahead> samples_{};
  std::array<bool, lookahead> silent_{};
};

}  // namespace

struct VoiceProbe::State {
  HighPass highpass;
  Loudness loudness;
  std::vector<float> chunk;
};

VoiceProbe::VoiceProbe() : state_(std::make_unique<State>()) {}
VoiceProbe::~VoiceProbe() = default;

void VoiceProbe::take(std::span<const float> samples) {
  state_->chunk.resize(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i)
    state_->chunk[i] = state_->highpass.run(samples[i]);
  state_->loudness.take(state_->chunk);
}

float VoiceProbe::pre_gain() const {
  const double l = state_->loudness.lufs();
  return std::isfinite(l) ? from_db(working_lufs - l) : 0.0f;
}

struct VoiceAnalysis::State {
  State(float pre_gain, SampleSink* keep_sink) : front(pre_gain), keep(keep_sink) {}
  Front front;
  SampleSink* keep;
  std::vector<bool> silence;
  TruePeakReader reader;
  Loudness loudness;
  std::vector<float> chunk;
  std::vector<std::uint8_t> marks;
  std::vector<TruePeakReader::Reading> readings;
  std::uint64_t count = 0;
  // Each window's peak and mean square, in dB.
  std::vector<std::pair<float, float>> windows;
  float peak = 0;
  float highest = 0;
  double energy = 0;
};

VoiceAnalysis::VoiceAnalysis(float pre_gain, SampleSink* keep)
    : state_(std::make_unique<State>(pre_gain, keep)) {}
VoiceAnalysis::~VoiceAnalysis() = default;

void VoiceAnalysis::take(std::span<const float> samples) {
  State& s = *state_;
  const std::size_t n = samples.size();
  s.chunk.resize(n);
  s.marks.resize(n);
  s.readings.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    bool silent = false;
    s.chunk[i] = s.front.take(samples[i], silent);
    s.marks[i] = silent ? 1 : 0;
  }
  if (s.keep) {
    s.keep->take(s.chunk);
    s.silence.insert(s.silence.end(), s.marks.begin(), s.marks.end());
  }
  s.reader.take(s.chunk.data(), s.marks.data(), n, s.readings.data());
  for (const TruePeakReader::Reading& r : s.readings) {
    s.peak = std::max(s.peak, r.peak);
    s.highest = std::max(s.highest, r.peak);
    s.energy += static_cast<double>(r.sample) * r.sample;
    if (++s.count % window == 0) {
      s.windows.emplace_back(20 * std::log10(s.peak + 1e-9f),
                             static_cast<float>(10 * std::log10(s.energy / window + 1e-18)));
      s.peak = 0;
      s.energy = 0;
    }
  }
  s.loudness.take(s.chunk);
}

float VoiceAnalysis::makeup() const {
  const double l = state_->loudness.lufs();
  // A sound too short (or too quiet) for a loudness reading: its highest
  // peak to the ceiling, with nothing for the limiter to do.
  if (!std::isfinite(l))
    return state_->highest > 0 ? from_db(voice_limiter_ceiling_dbtp) / state_->highest : 1.0f;
  // The peaks of the speech itself, not of its pauses.
  std::vector<float> peaks;
  for (const auto& [peak, mean_square] : state_->windows)
    if (mean_square >= l - active_below_db) peaks.push_back(peak);
  double wanted = voice_target_lufs - l;
  if (!peaks.empty()) {
    const auto at =
        static_cast<std::size_t>(static_cast<double>(peaks.size() - 1) * (1 - loudest_share));
    std::nth_element(peaks.begin(), peaks.begin() + static_cast<std::ptrdiff_t>(at), peaks.end());
    const double loud_peak = peaks[at];
    wanted = std::min(wanted, voice_limiter_ceiling_dbtp + voice_most_limiting_db - loud_peak);
  }
  return from_db(wanted);
}

const std::vector<bool>& VoiceAnalysis::silence() const {
  return state_->silence;
}

struct VoiceChain::State {
  State(SampleSink& sink, float pre_gain, const std::vector<bool>* marks_given, float makeup_gain,
        float trim_gain)
      : out(sink),
        given_marks(marks_given),
        limiter(from_db(voice_limiter_ceiling_dbtp)),
        makeup(makeup_gain),
        trim(trim_gain) {
    if (!marks_given) front.emplace(pre_gain);
  }
  SampleSink& out;
  // Nothing when the samples come already through it, with their marks.
  std::optional<Front> front;
  const std::vector<bool>* given_marks;
  TruePeakReader reader;
  Limiter limiter;
  float makeup;
  float trim;
  std::uint64_t taken = 0;
  std::uint64_t given = 0;
  std::vector<float> chunk;
  std::vector<float> scaled;
  std::vector<std::uint8_t> marks;
  std::vector<TruePeakReader::Reading> readings;

  // Puts the samples in `scaled` and `marks` through the reader and the
  // limiter.
  void run() {
    const std::size_t n = scaled.size();
    readings.resize(n);
    reader.take(scaled.data(), marks.data(), n, readings.data());
    for (const TruePeakReader::Reading& r : readings) {
      if (++taken <= static_cast<std::uint64_t>(TruePeakReader::delay)) continue;
      float y = 0;
      if (limiter.take(r, y)) chunk.push_back(y * trim);
    }
  }
  // Only as many go out as came in: what the look-ahead pushes out behind
  // the end is no sound.
  void flush() {
    const std::uint64_t real = given < input ? input - given : 0;
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), real));
    if (n > 0) out.take(std::span<const float>(chunk.data(), n));
    given += n;
    chunk.clear();
  }
  std::uint64_t input = 0;
};

VoiceChain::VoiceChain(SampleSink& out, float pre_gain, float makeup, float trim)
    : state_(std::make_unique<State>(out, pre_gain, nullptr, makeup, trim)) {}
VoiceChain::VoiceChain(SampleSink& out, const std::vector<bool>& silence, float makeup, float trim)
    : state_(std::make_unique<State>(out, 0.0f, &silence, makeup, trim)) {}
VoiceChain::~VoiceChain() = default;

void VoiceChain::take(std::span<const float> samples) {
  State& s = *state_;
  const std::uint64_t at = s.input;
  s.input += samples.size();
  s.scaled.resize(samples.size());
  s.marks.resize(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    bool silent = false;
    if (s.front) {
      s.scaled[i] = s.front->take(samples[i], silent) * s.makeup;
    } else {
      s.scaled[i] = samples[i] * s.makeup;
      const std::uint64_t k = at + i;
      silent = k < s.given_marks->size() && (*s.given_marks)[k];
    }
    s.marks[i] = silent ? 1 : 0;
  }
  s.run();
  s.flush();
}

void VoiceChain::finish() {
  State& s = *state_;
  // The samples still in the look-ahead come out pushed by zeros that are
  // not kept.
  constexpr int delay = TruePeakReader::delay + Limiter::delay;
  s.scaled.assign(delay, 0.0f);
  s.marks.assign(delay, 0);
  s.run();
  s.flush();
}

}  // namespace zapis::sound
