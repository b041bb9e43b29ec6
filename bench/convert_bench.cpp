// Conversion benchmark: zapis-cli convert against sox on the same input, a
// 60 s 44.1 kHz 16-bit stereo WAV holding a 1 kHz tone at -6 dBFS, an 18 kHz
// tone at -6 dBFS and white noise at -70 dBFS. Prints:
//  (a) the time of each, the median of 5 runs, wall and CPU (target: zapis
//      at most sox);
//  (b) the 18 kHz tone's alias at 14 kHz, relative to the 1 kHz tone, in
//      each output (target: at most sox's, and below -70 dB);
//  (c) the noise floor away from the tones, per analysis bin, relative to
//      the 1 kHz tone, also with the level kept (target: at most 1 dB above
//      sox's);
//  (d) the peak memory of zapis-cli convert for 60 s, for 17 minutes (the
//      longest sound the board takes) and for 30 minutes, which it refuses
//      as too long (target: within 1 MiB of each other);
//  (e) for 60 s and 10 min of the input, as WAV and as MP3 (LAME, 192
//      kbit/s): zapis-cli convert normalised and with --keep-level, beside
//      sox normalising (gain -n -1) and ffmpeg resampling with libsoxr, in
//      the same run, the median of 3 (target: normalised at most 1.3x the
//      --keep-level time, and faster than sox and ffmpeg).
// Build it without sanitizers for figures that mean anything: scripts/bench.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "bench_support.h"
#include "sound/wav.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int input_rate = 44100;
constexpr double tone_hz = 1000;
constexpr double high_hz = 18000;
constexpr double alias_hz = 32000 - high_hz;  // folded about 16 kHz
constexpr double tone_level_db = -6;
constexpr double noise_rms_db = -70;

void put(std::ofstream& f, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) f.put(static_cast<char>(v >> (8 * i)));
}

// Writes the input, `seconds` long, in chunks: its length costs no memory.
void write_input(const fs::path& p, double seconds) {
  const auto frames = static_cast<std::uint64_t>(seconds * input_rate);
  const auto data = static_cast<std::uint32_t>(frames * 4);
  std::ofstream f(p, std::ios::binary);
  f.write("RIFF", 4);
  put(f, 36 + data, 4);
  f.write("WAVEfmt ", 8);
  put(f, 16, 4);
  put(f, 1, 2);
  put(f, 2, 2);
  put(f, input_rate, 4);
  put(f, input_rate * 4, 4);
  put(f, 4, 2);
  put(f, 16, 2);
  f.write("data", 4);
  put(f, data, 4);
  const double amplitude = std::pow(10, tone_level_db / 20);
  // Uniform noise of this half-width has the rms asked for.
  const double noise = std::pow(10, noise_rms_db / 20) * std::sqrt(3.0);
  std::uint64_t state = 12345;
  auto uniform = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) / 9007199254740992.0 * 2 - 1;
  };
  // Both tones repeat every 441 samples (a hundredth of a second), so one
  // period of their sum serves the whole file.
  constexpr std::size_t period = input_rate / 100;
  std::vector<double> tones(period);
  for (std::size_t i = 0; i < period; ++i) {
    const double t = static_cast<double>(i) / input_rate;
    tones[i] = amplitude * (std::sin(2 * std::numbers::pi * tone_hz * t) +
                            std::sin(2 * std::numbers::pi * high_hz * t));
  }
  std::vector<char> chunk;
  for (std::uint64_t i = 0; i < frames; ++i) {
    for (int c = 0; c < 2; ++c) {
      const double x =
          std::clamp((tones[i % period] + noise * uniform()) * 32768, -32768.0, 32767.0);
      const auto s = static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(x)));
      chunk.push_back(static_cast<char>(s & 0xFF));
      chunk.push_back(static_cast<char>(s >> 8));
    }
    if (chunk.size() >= 1 << 20) {
      f.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      chunk.clear();
    }
  }
  f.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
}

using zapis::bench::run;
using zapis::bench::Run;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The samples of an 8-bit output, -1 to 1.
std::vector<double> samples_of(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(f),
                                        std::istreambuf_iterator<char>()};
  zapis::sound::MemorySource source(bytes);
  const auto info = zapis::sound::inspect_wav(source);
  if (info.verdict != zapis::sound::Verdict::ok) {
    std::fprintf(stderr, "%s is not in the board's format\n", p.c_str());
    std::exit(1);
  }
  const auto start = bytes.size() - source.remaining();
  std::vector<double> x;
  for (std::size_t i = start; i < start + info.data_bytes; ++i)
    x.push_back((bytes[i] - 128) / 128.0);
  return x;
}

// Power at `hz` in each segment of `n` samples under a 4-term
// Blackman-Harris window (side lobes below -92 dB, so the 1 kHz tone does
// not leak into the bins measured beside it), averaged over the segments.
class Spectrum {
 public:
  Spectrum(const std::vector<double>& x, std::size_t n) : x_(x), n_(n), window_(n) {
    for (std::size_t i = 0; i < n; ++i) {
      const double a = 2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n);
      window_[i] =
          0.35875 - 0.48829 * std::cos(a) + 0.14128 * std::cos(2 * a) - 0.01168 * std::cos(3 * a);
    }
  }
  double power(double hz) const {
    double total = 0;
    std::size_t segments = 0;
    const double w = 2 * std::numbers::pi * hz / 32000, c = 2 * std::cos(w);
    // The first second is left out: both converters start from silence.
    for (std::size_t from = 32000; from + n_ <= x_.size(); from += n_, ++segments) {
      double s1 = 0, s2 = 0;
      for (std::size_t i = 0; i < n_; ++i) {
        const double s = x_[from + i] * window_[i] + c * s1 - s2;
        s2 = s1;
        s1 = s;
      }
      total += s1 * s1 + s2 * s2 - c * s1 * s2;
    }
    return total / static_cast<double>(segments);
  }

 private:
  const std::vector<double>& x_;
  std::size_t n_;
  std::vector<double> window_;
};

struct Quality {
  double alias_db;        // at 14 kHz, relative to the 1 kHz tone
  double alias_floor_db;  // the bins just beside it: an alias below this is hidden in the noise
  double floor_db;        // mean of the bins away from the tones, relative to the tone
};

Quality measure(const fs::path& p) {
  const auto x = samples_of(p);
  const Spectrum spectrum(x, 1 << 17);
  const double tone = spectrum.power(tone_hz);
  double floor = 0;
  int bins = 0;
  // 200 frequencies from 2 to 12 kHz, each off the 1 kHz tone's harmonics.
  for (int k = 0; k < 200; ++k, ++bins) floor += spectrum.power(2050 + k * 50.0 + 13.7);
  double beside = 0;
  for (int k = 1; k <= 20; ++k)
    beside += spectrum.power(alias_hz + k * 2.5) + spectrum.power(alias_hz - k * 2.5);
  return {10 * std::log10(spectrum.power(alias_hz) / tone), 10 * std::log10(beside / 40 / tone),
          10 * std::log10(floor / bins / tone)};
}

// The peak resident memory of a zapis-cli convert, from GNU time, which
// starts it from its own small process: a child spawned from here would
// count this process's memory too, since Linux carries the peak over an exec.
long peak_kib(const fs::path& dir, const fs::path& input, int& status) {
  const std::string report = (dir / "peak").string();
  const Run r = run({"/usr/bin/time", "-f", "%M", "-o", report, ZAPIS_CLI, "convert",
                     input.string(), (dir / "PPK1.wav").string()});
  status = r.status;
  // After a failure GNU time puts "Command exited with non-zero status" on
  // a line before the figure.
  std::ifstream f(report);
  std::string line, last;
  while (std::getline(f, line))
    if (!line.empty()) last = line;
  return std::atol(last.c_str());
}

bool on_path(const std::string& program) {
  if (program.find('/') != std::string::npos) return ::access(program.c_str(), X_OK) == 0;
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string folders = path;
  for (std::size_t from = 0; from <= folders.size();) {
    const std::size_t to = std::min(folders.find(':', from), folders.size());
    if (::access((folders.substr(from, to - from) + "/" + program).c_str(), X_OK) == 0) return true;
    from = to + 1;
  }
  return false;
}

// The median wall time of each command, run in turn `rounds` times so that
// a busy moment of the machine falls on all of them alike; -1 for one that
// is not there or failed.
std::vector<double> race(const std::vector<std::vector<std::string>>& commands, int rounds) {
  std::vector<std::vector<double>> walls(commands.size());
  std::vector<bool> failed(commands.size());
  for (int i = 0; i < rounds; ++i)
    for (std::size_t c = 0; c < commands.size(); ++c) {
      if (failed[c] || commands[c].empty() || !on_path(commands[c][0])) {
        failed[c] = true;
        continue;
      }
      const Run r = run(commands[c]);
      if (r.status != 0) failed[c] = true;
      walls[c].push_back(r.wall);
    }
  std::vector<double> medians;
  for (std::size_t c = 0; c < commands.size(); ++c)
    medians.push_back(failed[c] ? -1 : median(walls[c]));
  return medians;
}

std::string seconds_text(double s) {
  char text[32];
  if (s < 0) return "n/a";
  std::snprintf(text, sizeof text, "%.2f s", s);
  return text;
}

// (e): one input, four ways.
void compare(const fs::path& dir, const fs::path& input, const char* what) {
  const std::string out = (dir / "out.wav").string(), in = input.string();
  const std::string cli = ZAPIS_CLI;
  const auto t = race({{cli, "convert", in, out},
                       {cli, "convert", in, out, "--keep-level"},
                       {"sox", in, "-r", "32000", "-b", "8", "-c", "1", "-e", "unsigned-integer",
                        out, "gain", "-n", "-1"},
                       {"ffmpeg", "-v", "error", "-y", "-i", in, "-ac", "1", "-af",
                        "aresample=32000:resampler=soxr:precision=28", "-c:a", "pcm_u8", out}},
                      3);
  std::printf(
      "(e) %s: zapis-cli convert %s normalised, %s --keep-level (%.2fx)  target <= 1.30x; "
      "sox gain -n -1 %s; ffmpeg soxr %s\n",
      what, seconds_text(t[0]).c_str(), seconds_text(t[1]).c_str(),
      t[0] > 0 && t[1] > 0 ? t[0] / t[1] : 0.0, seconds_text(t[2]).c_str(),
      seconds_text(t[3]).c_str());
  std::fflush(stdout);
}

// The input as an MP3 beside it, by LAME; false when LAME is not there.
bool encode_mp3(const fs::path& wav, const fs::path& mp3) {
  return on_path("lame") &&
         run({"lame", "--quiet", "-b", "192", wav.string(), mp3.string()}).status == 0;
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/zapis-convert-bench-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  const fs::path input = dir / "input.wav";
  const fs::path ours = dir / "zapis.wav", theirs = dir / "sox.wav";
  write_input(input, 60);

  std::vector<double> our_wall, our_cpu, sox_wall, sox_cpu;
  for (int i = 0; i < 5; ++i) {
    const Run a = run({ZAPIS_CLI, "convert", input.string(), ours.string()});
    const Run b = run({"sox", input.string(), "-r", "32000", "-b", "8", "-c", "1", "-e",
                       "unsigned-integer", theirs.string()});
    if (a.status != 0 || b.status != 0) {
      std::fprintf(stderr, "a conversion failed (zapis-cli %d, sox %d)\n", a.status, b.status);
      return 1;
    }
    our_wall.push_back(a.wall);
    our_cpu.push_back(a.cpu);
    sox_wall.push_back(b.wall);
    sox_cpu.push_back(b.cpu);
  }
  std::printf(
      "(a) 60 s, 44.1 kHz 16-bit stereo: zapis-cli convert %.3f s (CPU %.3f s), "
      "sox %.3f s (CPU %.3f s), median of 5  target: zapis <= sox\n",
      median(our_wall), median(our_cpu), median(sox_wall), median(sox_cpu));

  const Quality q_ours = measure(ours), q_sox = measure(theirs);
  std::printf(
      "(b) 18 kHz alias at 14 kHz, relative to the 1 kHz tone: zapis %.1f dB, sox %.1f dB "
      "(the noise in the bins beside it: %.1f dB, %.1f dB)  target: zapis <= sox and "
      "< -70 dB\n",
      q_ours.alias_db, q_sox.alias_db, q_ours.alias_floor_db, q_sox.alias_floor_db);
  // The default brings the peak to -1 dBFS, about 5 dB above where sox
  // leaves it, and the 8-bit dither noise stays where it is; at the input's
  // own level the two floors should meet.
  const fs::path level_kept = dir / "zapis-level-kept.wav";
  if (run({ZAPIS_CLI, "convert", input.string(), level_kept.string(), "--keep-level"}).status != 0)
    return std::fprintf(stderr, "zapis-cli convert --keep-level failed\n"), 1;
  std::printf(
      "(c) noise floor 2-12 kHz, per bin of 0.24 Hz, relative to the 1 kHz tone: "
      "zapis %.1f dB (%.1f dB with --keep-level), sox %.1f dB  target: zapis <= sox + 1 dB\n",
      q_ours.floor_db, measure(level_kept).floor_db, q_sox.floor_db);

  int status = 0;
  const long minute = peak_kib(dir, input, status);
  if (status != 0) return std::fprintf(stderr, "zapis-cli convert failed on 60 s\n"), 1;
  write_input(input, 17 * 60);
  const long longest = peak_kib(dir, input, status);
  if (status != 0) return std::fprintf(stderr, "zapis-cli convert failed on 17 min\n"), 1;
  write_input(input, 30 * 60);
  const long half_hour = peak_kib(dir, input, status);
  std::fflush(stdout);
  if (status != 1) return std::fprintf(stderr, "zapis-cli convert took 30 min\n"), 1;
  std::printf(
      "(d) zapis-cli convert peak memory: %ld KiB for 60 s, %ld KiB for 17 min, "
      "%ld KiB for 30 min (refused: too long), largest difference %ld KiB  "
      "target <= 1024 KiB\n",
      minute, longest, half_hour,
      std::max({minute, longest, half_hour}) - std::min({minute, longest, half_hour}));
  std::fflush(stdout);

  for (const auto& [seconds, name] : {std::pair{60, "60 s"}, std::pair{600, "10 min"}}) {
    write_input(input, seconds);
    compare(dir, input, (std::string(name) + " WAV").c_str());
    const fs::path mp3 = dir / "input.mp3";
    if (encode_mp3(input, mp3))
      compare(dir, mp3, (std::string(name) + " MP3").c_str());
    else
      std::printf("(e) %s MP3: n/a (no LAME to encode it)\n", name);
  }
  fs::remove_all(dir);
  return 0;
}
