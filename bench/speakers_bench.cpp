// What the board's speakers get: Russian speech from Debian's packages
// (espeak-ng's Russian voice, festival's msu_ru_nsh voice, the recorded
// voices of alsa-utils put one after another with half a second of silence
// between) prepared five ways, side by side in one run:
//   plain     zapis-cli convert (the peak at -1 dBFS)
//   voice     zapis-cli convert --voice
//   loudnorm  ffmpeg loudnorm=I=-16:TP=-1 (EBU R128 normalisation, the usual
//             target for speech), then 8-bit 32 kHz
//   speechn   ffmpeg speechnorm with alimiter at -1 dBFS, then 8-bit 32 kHz
//   compand   sox compand with gain -n -1, 8-bit 32 kHz
// For each: the loudness in the 300-5000 Hz band a small horn gives (EBU
// R128 after a 4th-order band-pass), the true peak and the loudness range of
// the whole file (ffmpeg's ebur128 filter), and the CPU time (median of 5).
// Goals: --voice at least +4 LU in the band over plain, at most -1 dBTP,
// louder in the band than loudnorm and speechn; a 1 kHz tone at -6 dBFS
// with a SINAD of at least 30 dB; --voice at most 1.5x plain's time.
// Build it without sanitizers for times that mean anything: scripts/bench.
#include <unistd.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

namespace fs = std::filesystem;

const char* const text =
    "Внимание! Пожарная тревога. Всем немедленно покинуть здание по ближайшему выходу. "
    "Не пользуйтесь лифтами. Сохраняйте спокойствие.";

std::string quoted(const fs::path& p) {
  return "'" + p.string() + "'";
}

bool shell(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen((command + " 2>&1").c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    ::pclose(p);
  }
  return out;
}

// The number after `key` in the summary of ffmpeg's ebur128 filter.
double summary_value(const std::string& log, const std::string& key) {
  const auto summary = log.rfind("Summary:");
  if (summary == std::string::npos) return NAN;
  const auto at = log.find(key, summary);
  return at == std::string::npos ? NAN : std::atof(log.c_str() + at + key.size());
}

struct Figures {
  double band = NAN, peak = NAN, range = NAN, seconds = NAN;
};

Figures measure(const fs::path& file) {
  Figures f;
  const std::string band = output_of(
      "ffmpeg -nostats -hide_banner -nostdin -i " + quoted(file) +
      " -af highpass=f=300:p=2,highpass=f=300:p=2,lowpass=f=5000:p=2,lowpass=f=5000:p=2,ebur128 "
      "-f null -");
  f.band = summary_value(band, " I:");
  const std::string whole = output_of("ffmpeg -nostats -hide_banner -nostdin -i " + quoted(file) +
                                      " -af ebur128=peak=true -f null -");
  f.peak = summary_value(whole, "Peak:");
  f.range = summary_value(whole, "LRA:");
  return f;
}

double median_time(const std::vector<std::string>& args) {
  std::vector<double> t;
  for (int i = 0; i < 5; ++i) t.push_back(zapis::bench::run(args).cpu);
  std::sort(t.begin(), t.end());
  return t[2];
}

struct Way {
  const char* name;
  std::vector<std::string> (*args)(const fs::path& in, const fs::path& out);
};

const Way ways[] = {
    {"plain",
     [](const fs::path& in, const fs::path& out) {
       return std::vector<std::string>{ZAPIS_CLI, "convert", in.string(), out.string()};
     }},
    {"voice",
     [](const fs::path& in, const fs::path& out) {
       return std::vector<std::string>{ZAPIS_CLI, "convert", "--voice", in.string(), out.string()};
     }},
    {"loudnorm",
     [](const fs::path& in, const fs::path& out) {
       return std::vector<std::string>{"ffmpeg",    "-v",    "error",
                                       "-nostdin",  "-y",    "-i",
                                       in.string(), "-af",   "loudnorm=I=-16:TP=-1:LRA=11",
                                       "-ar",       "32000", "-ac",
                                       "1",         "-c:a",  "pcm_u8",
                                       out.string()};
     }},
    {"speechn",
     [](const fs::path& in, const fs::path& out) {
       return std::vector<std::string>{
           "ffmpeg",    "-v",    "error",
           "-nostdin",  "-y",    "-i",
           in.string(), "-af",   "speechnorm=e=12.5:r=0.0001:l=1,alimiter=limit=0.891:level=false",
           "-ar",       "32000", "-ac",
           "1",         "-c:a",  "pcm_u8",
           out.string()};
     }},
    {"compand",
     [](const fs::path& in, const fs::path& out) {
       return std::vector<std::string>{
           "sox",  in.string(), "-r",         "32000",   "-b",       "8",
           "-c",   "1",         out.string(), "compand", "0.02,0.2", "-60,-60,-30,-15,0,-8",
           "gain", "-n",        "-1"};
     }},
};

// The 8-bit samples of a board file (its data after the 44-byte header).
std::vector<double> board_samples(const fs::path& file) {
  std::ifstream f(file, std::ios::binary);
  std::vector<char> bytes{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  std::vector<double> s;
  for (std::size_t i = 44; i < bytes.size(); ++i)
    s.push_back((static_cast<unsigned char>(bytes[i]) - 128.0) / 128.0);
  return s;
}

// SINAD of a 1 kHz tone: the tone fitted by least squares over a steady
// stretch, everything else counted as noise and distortion.
double sinad_db(const std::vector<double>& s, std::size_t from, std::size_t count) {
  double cc = 0, ss = 0, cs = 0, xc = 0, xs = 0, total = 0;
  for (std::size_t i = from; i < from + count; ++i) {
    const double w = 2 * std::numbers::pi * 1000 * static_cast<double>(i) / 32000;
    const double c = std::cos(w), n = std::sin(w), x = s[i];
    cc += c * c;
    ss += n * n;
    cs += c * n;
    xc += x * c;
    xs += x * n;
    total += x * x;
  }
  const double det = cc * ss - cs * cs;
  const double a = (xc * ss - xs * cs) / det, b = (xs * cc - xc * cs) / det;
  double rest = 0;
  for (std::size_t i = from; i < from + count; ++i) {
    const double w = 2 * std::numbers::pi * 1000 * static_cast<double>(i) / 32000;
    const double e = s[i] - a * std::cos(w) - b * std::sin(w);
    rest += e * e;
  }
  return 10 * std::log10(total / rest);
}

}  // namespace

int main() {
  const fs::path work =
      fs::temp_directory_path() / ("zapis-speakers-bench-" + std::to_string(::getpid()));
  fs::create_directories(work);
  struct Input {
    const char* name;
    fs::path file;
  };
  std::vector<Input> inputs;
  if (shell("espeak-ng -v ru -w " + quoted(work / "espeak.wav") + " '" + text + "'"))
    inputs.push_back({"espeak-ng (ru)", work / "espeak.wav"});
  {
    std::ofstream(work / "text.txt") << text << '\n';
    if (shell("text2wave -eval '(voice_msu_ru_nsh_clunits)' " + quoted(work / "text.txt") + " -o " +
              quoted(work / "festival.wav")))
      inputs.push_back({"festival (msu_ru_nsh)", work / "festival.wav"});
  }
  {
    const fs::path alsa = "/usr/share/sounds/alsa";
    std::string list;
    for (const char* n : {"Front_Center", "Front_Left", "Front_Right", "Rear_Center", "Rear_Left",
                          "Rear_Right", "Side_Left", "Side_Right"}) {
      if (!list.empty()) list += " " + quoted(work / "gap.wav");
      list += " " + quoted(alsa / (std::string(n) + ".wav"));
    }
    if (shell("sox -n -r 48000 -c 1 -b 16 " + quoted(work / "gap.wav") + " trim 0 0.5") &&
        shell("sox" + list + " " + quoted(work / "alsa.wav")))
      inputs.push_back({"alsa-utils voices", work / "alsa.wav"});
  }
  if (inputs.empty()) {
    std::puts("speakers: no speech to prepare (espeak-ng, festival, alsa-utils: scripts/setup)");
    return 1;
  }
  std::puts("speakers: band loudness 300-5000 Hz (LUFS), true peak (dBTP), loudness range (LU),");
  std::puts(
      "CPU time of the whole program (s, median of 5: steadier than the wall time on a busy "
      "machine)");
  std::printf("%-22s %-9s %7s %7s %6s %7s\n", "speech", "way", "band", "peak", "LRA", "time");
  bool goals = true;
  for (const Input& in : inputs) {
    Figures plain, voice, loudnorm, speechn;
    for (const Way& way : ways) {
      const fs::path out = work / (std::string(way.name) + ".wav");
      Figures f;
      if (zapis::bench::run(way.args(in.file, out)).status == 0) {
        f = measure(out);
        f.seconds = median_time(way.args(in.file, out));
      }
      std::printf("%-22s %-9s %7.1f %7.1f %6.1f %7.3f\n", in.name, way.name, f.band, f.peak,
                  f.range, f.seconds);
      const std::string n = way.name;
      if (n == "plain") plain = f;
      if (n == "voice") voice = f;
      if (n == "loudnorm") loudnorm = f;
      if (n == "speechn") speechn = f;
    }
    const double gain = voice.band - plain.band;
    const bool met = gain >= 4 && voice.peak <= -1 && voice.band > loudnorm.band &&
                     voice.band > speechn.band && voice.seconds <= 1.5 * plain.seconds;
    goals = goals && met;
    std::printf(
        "%-22s voice: %+.1f LU over plain, %+.1f over loudnorm, %+.1f over speechn, "
        "%.2fx plain's time: %s\n",
        in.name, gain, voice.band - loudnorm.band, voice.band - speechn.band,
        voice.seconds / plain.seconds, met ? "goals met" : "GOALS MISSED");
  }
  // The tone: 1 kHz at -6 dBFS, 3 s, through --voice.
  if (shell("sox -n -r 44100 -b 16 -c 1 " + quoted(work / "tone.wav") +
            " synth 3 sine 1000 vol 0.5") &&
      zapis::bench::run(ways[1].args(work / "tone.wav", work / "tone-voice.wav")).status == 0) {
    const std::vector<double> s = board_samples(work / "tone-voice.wav");
    const double sinad = sinad_db(s, 32000, 32000);
    goals = goals && sinad >= 30;
    std::printf("1 kHz at -6 dBFS through --voice: SINAD %.1f dB (goal >= 30)\n", sinad);
  }
  fs::remove_all(work);
  std::printf("speakers: %s\n", goals ? "every goal met" : "some goal missed");
  return 0;
}
