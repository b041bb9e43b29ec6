// Conversion into the board's format: real files that sox and libsndfile
// write here, each format the decoders read; the level, the limits, the
// dither and the trim; every failure, which leaves the output as it was.
#include <sndfile.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <numbers>
#include <set>

#include "base/reasons.h"
#include "sound/convert/convert.h"
#include "sound/file_io.h"
#include "sound/wav.h"
#include "support.h"
#include "support/board_sound.h"

extern char** environ;

namespace zapis {
namespace {

namespace fs = std::filesystem;
using sound::ConvertError;
using sound::ConvertOptions;
using Bytes = std::vector<std::uint8_t>;
using test::expect_canonical;
using test::peak_steps;
using test::power_db;
using test::read_bytes;

// Runs a program found on PATH; its exit status, or -1.
int run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Float samples, interleaved, written by libsndfile as a float WAV.
void write_float_wav(const fs::path& p, int rate, int channels, const std::vector<float>& samples) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* f = sf_open(p.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  sf_write_float(f, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(f);
}

double sine(double amplitude, double hz, std::size_t i, int rate) {
  return amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate);
}

// A sine of `hz` at `level_db` dBFS, every channel alike, written by
// libsndfile in `format`.
void write_tone(const fs::path& p, int format, int rate, int channels, double seconds, double hz,
                double level_db = -6) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  // A libsndfile built without an encoder (LAME for MP3, libopus) cannot
  // write the input; the decoder is then not shown here.
  if (!sf_format_check(&info))
    GTEST_SKIP() << "this libsndfile cannot write format 0x" << std::hex << format;
  SNDFILE* f = sf_open(p.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  const double amplitude = std::pow(10, level_db / 20);
  const auto frames = static_cast<std::size_t>(seconds * rate);
  std::vector<float> chunk;
  for (std::size_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      chunk.push_back(static_cast<float>(sine(amplitude, hz, i, rate)));
  ASSERT_EQ(sf_writef_float(f, chunk.data(), static_cast<sf_count_t>(frames)),
            static_cast<sf_count_t>(frames));
  sf_close(f);
}

// Keeps only the conversion's own files in view: the folder should hold
// exactly these names.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

class Convert : public testing::Test {
 protected:
  test::TempDir dir;
  const fs::path out = dir / "PPK1.wav";
};

struct InputCase {
  const char* name;
  const char* file;  // the input's name in the folder
  std::function<void(const fs::path&)> make;
  double seconds;
  double hz;
  friend void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }
};

class Inputs : public Convert, public testing::WithParamInterface<InputCase> {};

TEST_P(Inputs, BecomeACanonicalBoardFileOfTheSameLengthAndTone) {
  const InputCase& c = GetParam();
  const fs::path in = dir / c.file;
  c.make(in);
  if (IsSkipped()) return;
  ASSERT_TRUE(fs::exists(in)) << "the input was not written";
  const auto r = sound::convert_sound(in, out);
  ASSERT_EQ(r.error, ConvertError::none) << r.line;
  const test::BoardSound o = test::read_board_sound(out);
  expect_canonical(o);
  const double block = 512.0 / 32000;
  EXPECT_NEAR(r.seconds, c.seconds, block);
  EXPECT_EQ(r.blocks, o.info.blocks);
  EXPECT_GE(static_cast<double>(o.info.data_bytes) / 32000, r.seconds);
  EXPECT_LT(static_cast<double>(o.info.data_bytes) / 32000, r.seconds + block);
  test::expect_tone_at(o.samples, c.hz);
  EXPECT_NEAR(r.peak_db, -1.0, 0.05);
}

auto sox_tone(std::vector<std::string> format, std::string synth_seconds, std::string hz) {
  return [=](const fs::path& p) {
    std::vector<std::string> args{"sox", "-n"};
    args.insert(args.end(), format.begin(), format.end());
    args.insert(args.end(), {p.string(), "synth", synth_seconds, "sine", hz, "gain", "-6"});
    ASSERT_EQ(run(args), 0) << "sox could not write " << p;
  };
}

auto sndfile_tone(int format, int rate, int channels, double hz) {
  return [=](const fs::path& p) { write_tone(p, format, rate, channels, 1.0, hz); };
}

// MP3 comes through libmpg123, whatever the file is called.
void mp3_tone(const fs::path& p) {
  write_tone(p, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100, 2, 1.0, 1000);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, Inputs,
    testing::Values(
        InputCase{"sox_16bit_stereo_44100", "in.wav",
                  sox_tone({"-r", "44100", "-b", "16", "-c", "2"}, "1.0", "1000"), 1.0, 1000},
        InputCase{"sndfile_24bit_48000", "in.wav",
                  sndfile_tone(SF_FORMAT_WAV | SF_FORMAT_PCM_24, 48000, 1, 1500), 1.0, 1500},
        InputCase{"sndfile_float_22050", "in.wav",
                  sndfile_tone(SF_FORMAT_WAV | SF_FORMAT_FLOAT, 22050, 2, 2000), 1.0, 2000},
        InputCase{
            "sox_8bit_mono_8000", "in.wav",
            sox_tone({"-r", "8000", "-b", "8", "-c", "1", "-e", "unsigned-integer"}, "1.0", "700"),
            1.0, 700},
        InputCase{"sox_ima_adpcm_22050", "in.wav",
                  sox_tone({"-r", "22050", "-c", "1", "-e", "ima-adpcm"}, "1.0", "1100"), 1.0,
                  1100},
        InputCase{"sox_aiff_48000", "in.aiff",
                  sox_tone({"-r", "48000", "-b", "16", "-c", "2"}, "1.0", "1300"), 1.0, 1300},
        InputCase{"sndfile_w64_96000", "in.w64",
                  sndfile_tone(SF_FORMAT_W64 | SF_FORMAT_PCM_16, 96000, 1, 3000), 1.0, 3000},
        InputCase{"sndfile_flac_44100", "in.flac",
                  sndfile_tone(SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 2, 1200), 1.0, 1200},
        InputCase{"sox_ogg_vorbis_44100", "in.ogg",
                  sox_tone({"-r", "44100", "-c", "2"}, "1.0", "900"), 1.0, 900},
        InputCase{"sndfile_opus_48000", "in.opus",
                  sndfile_tone(SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000, 1, 800), 1.0, 800},
        InputCase{"sndfile_mp3_44100", "in.mp3", mp3_tone, 1.0, 1000},
        InputCase{"mp3_named_wav", "in.wav", mp3_tone, 1.0, 1000}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(Convert, ASoundAlreadyInTheBoardsFormatKeepsItsSamples) {
  const Bytes data = test::samples(3 * 512 + 100, 5);
  test::write_file(dir / "in.wav", test::board_wav(data));
  const auto r = sound::convert_sound(dir / "in.wav", out, {.keep_level = true, .dither = false});
  ASSERT_EQ(r.error, ConvertError::none) << r.line;
  const test::BoardSound o = test::read_board_sound(out);
  expect_canonical(o);
  ASSERT_EQ(o.samples.size(), 4 * 512u);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), o.samples.begin()));
  // The rest of the last block is silence.
  EXPECT_TRUE(std::all_of(o.samples.begin() + 3 * 512 + 100, o.samples.end(),
                          [](std::uint8_t s) { return s == 0x80; }));
  EXPECT_EQ(r.gain_db, 0);
  EXPECT_EQ(r.clipped, 0u);
}

TEST_F(Convert, ChannelsAreMixedToTheirMean) {
  // A tone at -6 dBFS on the left, silence on the right: -12 dBFS mixed.
  std::vector<float> left_only;
  for (std::size_t i = 0; i < 32000; ++i)
    left_only.insert(left_only.end(), {static_cast<float>(sine(0.5, 1000, i, 32000)), 0.0f});
  write_float_wav(dir / "in.wav", 32000, 2, left_only);
  const auto r = sound::convert_sound(dir / "in.wav", out, {.keep_level = true, .dither = false});
  ASSERT_EQ(r.error, ConvertError::none) << r.line;
  EXPECT_EQ(peak_steps(test::read_board_sound(out).samples), 32);
  EXPECT_NEAR(r.peak_db, -12.04, 0.01);
}

struct LevelCase {
  const char* name;
  ConvertOptions options;
  double input_db;
  double peak_db;  // of the output, and as reported
  double gain_db;
  friend void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.name; }
};

class Levels : public Convert, public testing::WithParamInterface<LevelCase> {};

TEST_P(Levels, PutThePeakWhereAsked) {
  const LevelCase& c = GetParam();
  write_tone(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 1, 1.0, 1000, c.input_db);
  const auto r = sound::convert_sound(dir / "in.wav", out, c.options);
  ASSERT_EQ(r.error, ConvertError::none) << r.line;
  // Full scale is 128 steps; the dither moves a sample by less than one, the
  // rounding by half of one. At -1 dBFS that is within 0.11 dB.
  EXPECT_NEAR(peak_steps(test::read_board_sound(out).samples), 128 * std::pow(10, c.peak_db / 20),
              1.5);
  EXPECT_NEAR(r.peak_db, c.peak_db, 0.05);
  EXPECT_NEAR(r.gain_db, c.gain_db, 0.05);
  EXPECT_EQ(r.clipped, 0u);
}

INSTANTIATE_TEST_SUITE_P(Gain, Levels,
                         testing::Values(LevelCase{"peak_to_minus_one_db", {}, -20, -1, 19},
                                         LevelCase{"given_gain", {.gain_db = 6.0}, -20, -14, 6},
                                         LevelCase{"given_cut", {.gain_db = -3.0}, -6, -9, -3},
                                         LevelCase{
                                             "level_kept", {.keep_level = true}, -12, -12, 0}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(Convert, AGainPastFullScaleIsLimitedAndCountedNeverWrapped) {
  // A low tone, so that even clipped the wave moves by small steps: a jump
  // from one end of the range to the other can only be a wrap.
  write_tone(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 32000, 1, 1.0, 100, -6);
  const auto r = sound::convert_sound(dir / "in.wav", out, {.gain_db = 30.0});
  ASSERT_EQ(r.error, ConvertError::none) << r.line;
  const Bytes s = test::read_board_sound(out).samples;
  EXPECT_GT(r.clipped, 16000u) << "most of a tone 24 dB over full scale is clipped";
  EXPECT_NEAR(r.peak_db, 24, 0.1);
  EXPECT_EQ(*std::max_element(s.begin(), s.end()), 255);
  EXPECT_EQ(*std::min_element(s.begin(), s.end()), 0);
  for (std::size_t i = 1; i < 32000; ++i)
    ASSERT_LT(std::abs(s[i] - s[i - 1]), 128) << "at sample " << i;
}

TEST_F(Convert, DitherIsRepeatableAndCarriesToneBelowOneStep) {
  // -60 dBFS is a quarter of the 8-bit step: rounded alone it is silence.
  write_tone(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 32000, 1, 1.0, 1000, -60);
  ASSERT_EQ(sound::convert_sound(dir / "in.wav", dir / "a.wav", {.keep_level = true}).error,
            ConvertError::none);
  ASSERT_EQ(sound::convert_sound(dir / "in.wav", dir / "b.wav", {.keep_level = true}).error,
            ConvertError::none);
  ASSERT_EQ(
      sound::convert_sound(dir / "in.wav", dir / "plain.wav", {.keep_level = true, .dither = false})
          .error,
      ConvertError::none);
  const Bytes a = read_bytes(dir / "a.wav");
  EXPECT_EQ(a, read_bytes(dir / "b.wav")) << "the same input gives the same file";
  const Bytes plain = test::read_board_sound(dir / "plain.wav").samples;
  EXPECT_TRUE(std::all_of(plain.begin(), plain.end(), [](std::uint8_t x) { return x == 0x80; }));
  const Bytes dithered = test::read_board_sound(dir / "a.wav").samples;
  // Dithered, the tone is there at its own level (-72 dB: a sine at -60 dBFS
  // under this window), well above the noise beside it.
  const double tone = power_db(dithered, 1000, 0, 32000);
  EXPECT_NEAR(tone, -72, 3);
  EXPECT_GT(tone, power_db(dithered, 1250, 0, 32000) + 15);
  EXPECT_TRUE(std::all_of(dithered.begin(), dithered.end(), [](std::uint8_t x) {
    return x >= 0x7F && x <= 0x81;
  })) << "TPDF dither moves a sample by at most one step either way";
}

TEST_F(Convert, TrimKeepsFiftyMillisecondsEachSideOfTheSound) {
  // 0.5 s of a hum at -60 dBFS, 0.5 s of tone at -6 dBFS, 0.5 s of the hum.
  std::vector<float> hum_tone_hum(48000);
  for (std::size_t i = 0; i < hum_tone_hum.size(); ++i)
    hum_tone_hum[i] =
        static_cast<float>(sine(i >= 16000 && i < 32000 ? 0.5 : 0.001, 440, i, 32000));
  write_float_wav(dir / "in.wav", 32000, 1, hum_tone_hum);

  const auto whole = sound::convert_sound(dir / "in.wav", dir / "whole.wav");
  const auto trimmed = sound::convert_sound(dir / "in.wav", out, {.trim = true});
  ASSERT_EQ(trimmed.error, ConvertError::none) << trimmed.line;
  EXPECT_NEAR(whole.seconds, 1.5, 1e-9);
  // The tone's half second, less the quiet start of its first and last
  // cycle, and 50 ms either side.
  EXPECT_NEAR(trimmed.seconds, 0.6, 0.002);
  EXPECT_EQ(trimmed.gain_db, whole.gain_db);
  const Bytes s = test::read_board_sound(out).samples;
  EXPECT_TRUE(std::all_of(s.begin(), s.begin() + 1500, [](std::uint8_t x) {
    return x >= 0x7F && x <= 0x81;
  })) << "the margin holds the hum, below one step";
  EXPECT_GT(power_db(s, 440, 1600, 16000), -20) << "the tone begins after the margin";
}

TEST_F(Convert, TheSecondPassReadsTheKeptSamplesOrDecodesAgainToTheSameFile) {
  // 270 s are more than a first pass once kept in memory-backed space; now
  // they are kept too. A scratch folder that is not there sends the second
  // pass back to the input: the file must be the same either way. The voice
  // preparation's writing, which otherwise replays what its compressor kept,
  // then runs the whole chain from the input again.
  write_tone(dir / "short.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 1.0, 1000);
  test::write_file(dir / "long.wav", test::board_wav(test::samples(270 * 32000, 3)));
  fs::create_directory(dir / "scratch");
  const std::pair<const char*, bool> cases[] = {
      {"short.wav", false}, {"long.wav", false}, {"short.wav", true}};
  for (const auto& [name, voice] : cases) {
    SCOPED_TRACE(std::string(name) + (voice ? ", voice" : ", plain"));
    const auto kept =
        sound::convert_sound(dir / name, dir / "kept.wav",
                             {.voice = voice, .trim = true, .scratch_folder = dir / "scratch"});
    ASSERT_EQ(kept.error, ConvertError::none) << kept.line;
    EXPECT_TRUE(fs::is_empty(dir / "scratch"));
    const auto again =
        sound::convert_sound(dir / name, dir / "again.wav",
                             {.voice = voice, .trim = true, .scratch_folder = dir / "none"});
    ASSERT_EQ(again.error, ConvertError::none) << again.line;
    EXPECT_EQ(read_bytes(dir / "kept.wav"), read_bytes(dir / "again.wav"));
  }
}

// While the second pass runs, the output's folder (where the samples are
// kept by default) shows only the new file being written: hidden, readable
// by its owner alone, under a name no program takes for a sound. The file
// put in place gets the rights a new file gets, or those of the file it
// replaces.
TEST_F(Convert, TheFilesInTheMakingAreHiddenPrivateAndLeaveNothingBehind) {
  fs::create_directory(dir / "out");
  write_tone(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 3.0, 1000);
  std::vector<std::set<std::string>> seen;
  std::vector<fs::perms> modes;
  auto look = [&] {
    const auto names = names_in(dir / "out");
    seen.push_back(names);
    for (const auto& n : names) modes.push_back(fs::status(dir / "out" / n).permissions());
    return false;
  };
  const mode_t mask = ::umask(022);
  const auto r =
      sound::convert_sound(dir / "in.wav", dir / "out" / "PPK1.wav", {.stop_requested = look});
  ::umask(mask);
  ASSERT_EQ(r.error, ConvertError::none) << r.line;
  ASSERT_FALSE(seen.empty());
  for (const auto& names : seen) {
    ASSERT_EQ(names.size(), 1u) << "one file in the making, the scratch file unseen";
    const std::string name = *names.begin();
    EXPECT_EQ(name.rfind(".PPK1.wav.zapis-", 0), 0u) << name;
    EXPECT_TRUE(sound::file_io::is_made_beside(name)) << name;
  }
  for (const fs::perms m : modes) EXPECT_EQ(m, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(names_in(dir / "out"), std::set<std::string>{"PPK1.wav"});
  EXPECT_EQ(fs::status(dir / "out" / "PPK1.wav").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
  // Replacing a file keeps that file's rights.
  fs::permissions(dir / "out" / "PPK1.wav", fs::perms::owner_read | fs::perms::owner_write |
                                                fs::perms::group_read | fs::perms::group_write);
  ASSERT_EQ(sound::convert_sound(dir / "in.wav", dir / "out" / "PPK1.wav").error,
            ConvertError::none);
  EXPECT_EQ(fs::status(dir / "out" / "PPK1.wav").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::group_write);
}

TEST_F(Convert, TheOutputMayBeTheInputItself) {
  write_tone(out, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 0.5, 1000);
  const auto r = sound::convert_sound(out, out);
  ASSERT_EQ(r.error, ConvertError::none) << r.line;
  expect_canonical(test::read_board_sound(out));
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"PPK1.wav"});
}

// Each failure, with the output already there: it stays as it was and no
// new file is left in its folder.
struct FailureCase {
  const char* name;
  // Prepares the folder; returns the input and the output to use.
  std::function<std::pair<fs::path, fs::path>(const fs::path&)> setup;
  ConvertError error;
  std::function<std::string(const fs::path& in, const fs::path& out)> line;
  ConvertOptions options = {};
  bool unprivileged = false;  // run as a user without rights to the folder
  friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

class Failures : public Convert, public testing::WithParamInterface<FailureCase> {};

// Runs the conversion as the user nobody when this process is root, who
// may read and write anything, so that missing rights can be shown.
sound::ConvertResult convert_as(bool unprivileged, const fs::path& in, const fs::path& out,
                                const ConvertOptions& options) {
  if (!unprivileged || ::geteuid() != 0) return sound::convert_sound(in, out, options);
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
    const auto r = sound::convert_sound(in, out, options);
    const std::string report = std::to_string(static_cast<int>(r.error)) + "\n" + r.line;
    (void)!::write(pipe_fds[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string report;
  char chunk[512];
  for (ssize_t n; (n = ::read(pipe_fds[0], chunk, sizeof chunk)) > 0;)
    report.append(chunk, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  ::waitpid(pid, nullptr, 0);
  sound::ConvertResult r;
  const auto newline = report.find('\n');
  if (newline == std::string::npos) return r;
  r.error = static_cast<ConvertError>(std::stoi(report.substr(0, newline)));
  r.line = report.substr(newline + 1);
  return r;
}

TEST_P(Failures, SayWhyAndLeaveTheOutputAsItWas) {
  const FailureCase& c = GetParam();
  // Everyone may pass through the test's folder, so that the unprivileged
  // cases meet only the rights they are about.
  fs::permissions(dir.path(),
                  fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  // The first pass keeps its samples in a folder of its own, which must be
  // empty again afterwards.
  fs::create_directory(dir / "scratch");
  fs::permissions(dir / "scratch", fs::perms::all);
  const auto [in, target] = c.setup(dir.path());
  const bool target_there = fs::exists(target.parent_path());
  const Bytes before = fs::is_regular_file(target) ? read_bytes(target) : Bytes{};
  const auto names = target_there ? names_in(target.parent_path()) : std::set<std::string>{};

  ConvertOptions options = c.options;
  options.scratch_folder = dir / "scratch";
  const auto r = convert_as(c.unprivileged, in, target, options);
  EXPECT_TRUE(fs::is_empty(dir / "scratch"));
  // Rights back, so that the folder can be removed.
  for (const auto& e : fs::directory_iterator(dir.path()))
    if (e.is_directory()) fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add);
  EXPECT_EQ(r.error, c.error);
  EXPECT_EQ(r.line, c.line(in, target));
  if (target_there) {
    EXPECT_EQ(names_in(target.parent_path()), names) << "no new file in the output's folder";
    if (fs::is_regular_file(target)) {
      EXPECT_EQ(read_bytes(target), before);
    }
  }
}

// A board file already at PPK1.wav, and `in` as the input.
std::pair<fs::path, fs::path> with_old_output(const fs::path& dir, const fs::path& in) {
  test::write_file(dir / "PPK1.wav", test::board_wav(test::samples(512, 9)));
  return {in, dir / "PPK1.wav"};
}

// Two Ogg streams one after the other in one file, as radio and podcast
// tools write them: a second of 440 Hz, then one of 880 Hz.
fs::path chained(const fs::path& dir, const std::string& name, int format) {
  write_tone(dir / "first.ogg", format, 48000, 1, 1.0, 440);
  write_tone(dir / "second.ogg", format, 48000, 1, 1.0, 880);
  Bytes both = read_bytes(dir / "first.ogg");
  const Bytes second = read_bytes(dir / "second.ogg");
  both.insert(both.end(), second.begin(), second.end());
  test::write_file(dir / name, both);
  fs::remove(dir / "first.ogg");
  fs::remove(dir / "second.ogg");
  return dir / name;
}

std::pair<fs::path, fs::path> good_input(const fs::path& dir) {
  write_tone(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 32000, 1, 0.2, 1000);
  return with_old_output(dir, dir / "in.wav");
}

INSTANTIATE_TEST_SUITE_P(
    Errors, Failures,
    testing::Values(
        FailureCase{
            "input_missing",
            [](const fs::path& d) { return with_old_output(d, d / "nothing.wav"); },
            ConvertError::input_missing,
            [](const fs::path& in, const fs::path&) { return "Файл не найден: " + in.string(); }},
        FailureCase{"input_unreadable",
                    [](const fs::path& d) {
                      auto paths = good_input(d);
                      fs::permissions(paths.first, fs::perms::none);
                      return paths;
                    },
                    ConvertError::input_unreadable,
                    [](const fs::path& in, const fs::path&) {
                      return "Нет доступа к файлу: " + in.string();
                    },
                    {},
                    true},
        FailureCase{
            "input_is_a_folder",
            [](const fs::path& d) {
              fs::create_directory(d / "sounds");
              return with_old_output(d, d / "sounds");
            },
            ConvertError::input_unreadable,
            [](const fs::path& in, const fs::path&) { return "Это папка: " + in.string(); }},
        FailureCase{"not_a_sound",
                    [](const fs::path& d) {
                      std::ofstream(d / "notes.wav") << "not a sound at all, only some words\n";
                      return with_old_output(d, d / "notes.wav");
                    },
                    ConvertError::not_sound,
                    [](const fs::path& in, const fs::path&) {
                      return "Не звуковой файл: " + in.string() + " (формат не распознан)";
                    }},
        FailureCase{
            "no_data_bytes",
            [](const fs::path& d) {
              test::write_file(d / "empty.wav", test::wav({.bits = 16, .data = {}}));
              return with_old_output(d, d / "empty.wav");
            },
            ConvertError::no_audio,
            [](const fs::path& in, const fs::path&) { return "Нет звука: " + in.string(); }},
        FailureCase{"data_declared_none_held",
                    [](const fs::path& d) {
                      test::write_file(d / "empty.wav",
                                       test::wav({.rate = 44100, .data = {}, .data_length = 4000}));
                      return with_old_output(d, d / "empty.wav");
                    },
                    ConvertError::no_audio,
                    [](const fs::path& in, const fs::path&) { return "Нет звука: " + in.string(); },
                    {.keep_level = true}},
        FailureCase{"too_long",
                    [](const fs::path& d) {
                      // One sample more than 65535 blocks hold, already at
                      // the board's rate so that no resampling slows the test.
                      test::write_file(d / "long.wav",
                                       test::board_wav(Bytes(65535 * 512 + 1, 0x90)));
                      return with_old_output(d, d / "long.wav");
                    },
                    ConvertError::too_long,
                    [](const fs::path&, const fs::path&) {
                      return std::string(
                          "PPK1.wav: слишком длинный звук, 65536 блоков, можно не больше 65535");
                    }},
        FailureCase{"too_long_in_one_pass",
                    [](const fs::path& d) {
                      test::write_file(d / "long.wav",
                                       test::board_wav(Bytes(65535 * 512 + 513, 0x90)));
                      return with_old_output(d, d / "long.wav");
                    },
                    ConvertError::too_long,
                    [](const fs::path&, const fs::path&) {
                      return std::string(
                          "PPK1.wav: слишком длинный звук, 65537 блоков, можно не больше 65535");
                    },
                    {.keep_level = true}},
        FailureCase{"output_folder_missing",
                    [](const fs::path& d) {
                      return std::pair{good_input(d).first, d / "none" / "PPK1.wav"};
                    },
                    ConvertError::output_folder_missing,
                    [](const fs::path&, const fs::path& out) {
                      return "Папка не найдена: " + out.parent_path().string();
                    }},
        FailureCase{"output_folder_not_writable",
                    [](const fs::path& d) {
                      fs::create_directory(d / "locked");
                      auto paths = good_input(d / "locked");
                      fs::permissions(d / "locked", fs::perms::owner_read | fs::perms::owner_exec |
                                                        fs::perms::others_read |
                                                        fs::perms::others_exec);
                      return paths;
                    },
                    ConvertError::output_folder_denied,
                    [](const fs::path&, const fs::path& out) {
                      return "Нет доступа к папке: " + out.parent_path().string();
                    },
                    {},
                    true},
        FailureCase{
            "output_is_a_folder",
            [](const fs::path& d) {
              fs::create_directory(d / "PPK1.wav");
              write_tone(d / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 32000, 1, 0.2, 1000);
              return std::pair{d / "in.wav", d / "PPK1.wav"};
            },
            ConvertError::write_failed,
            [](const fs::path&, const fs::path& out) { return "Это папка: " + out.string(); }},
        FailureCase{"chained_ogg_vorbis",
                    [](const fs::path& d) {
                      return with_old_output(
                          d, chained(d, "in.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS));
                    },
                    ConvertError::chained,
                    [](const fs::path& in, const fs::path&) {
                      return "Несколько звуков подряд в одном файле Ogg: " + in.string() +
                             "; сохраните их одним звуком";
                    }},
        FailureCase{"chained_ogg_opus",
                    [](const fs::path& d) {
                      return with_old_output(d,
                                             chained(d, "in.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS));
                    },
                    ConvertError::chained,
                    [](const fs::path& in, const fs::path&) {
                      return "Несколько звуков подряд в одном файле Ogg: " + in.string() +
                             "; сохраните их одним звуком";
                    }},
        FailureCase{"stopped",
                    good_input,
                    ConvertError::interrupted,
                    [](const fs::path&, const fs::path& out) {
                      return "Преобразование прервано: " + out.string() + " не изменён";
                    },
                    {.stop_requested = [] { return true; }}},
        // The first pass asks before its one chunk and before finding the
        // end; the third ask comes as the kept samples are read back.
        FailureCase{
            "stopped_in_the_second_pass",
            good_input,
            ConvertError::interrupted,
            [](const fs::path&, const fs::path& out) {
              return "Преобразование прервано: " + out.string() + " не изменён";
            },
            {.stop_requested = [asked = std::make_shared<int>(0)] { return ++*asked == 3; }}}),
    [](const auto& row) { return std::string(row.param.name); });

// Nothing but the header is needed to refuse these: the stop callback, asked
// before every decoded chunk, is never asked, and the output stays as it was.
struct HeaderCase {
  const char* name;
  std::function<void(const fs::path&)> make;
  ConvertError error;
  std::string line;  // with IN for the input's path
  ConvertOptions options = {};
  friend void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }
};

class RefusedFromTheHeader : public Convert, public testing::WithParamInterface<HeaderCase> {};

TEST_P(RefusedFromTheHeader, WithoutDecodingASample) {
  const HeaderCase& c = GetParam();
  c.make(dir / "in.wav");
  test::write_file(out, test::board_wav(test::samples(512, 9)));
  const Bytes before = read_bytes(out);
  int asked = 0;
  ConvertOptions options = c.options;
  options.stop_requested = [&] { return ++asked, false; };
  const auto r = sound::convert_sound(dir / "in.wav", out, options);
  std::string line = c.line;
  if (const auto at = line.find("IN"); at != std::string::npos)
    line.replace(at, 2, (dir / "in.wav").string());
  EXPECT_EQ(r.error, c.error);
  EXPECT_EQ(r.line, line);
  EXPECT_EQ(asked, 0) << "no sample is decoded to refuse it";
  EXPECT_EQ(read_bytes(out), before);
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"PPK1.wav", "in.wav"}));
}

// 8-bit mono at `rate`, `frames` long, written in pieces.
void long_8bit(const fs::path& p, std::uint32_t rate, std::uint32_t frames) {
  auto file = test::wav({.rate = rate, .data = {}, .data_length = frames});
  file.resize(file.size() + frames, 0x80);
  test::write_file(p, file);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusedFromTheHeader,
    testing::Values(
        HeaderCase{"rate_1_hz", [](const fs::path& p) { long_8bit(p, 1, 20000); },
                   ConvertError::unusable_rate, "in.wav: частота 1 Гц, можно от 1000 до 768000 Гц"},
        HeaderCase{"rate_999_hz",
                   [](const fs::path& p) { long_8bit(p, 999, 2000); },
                   ConvertError::unusable_rate,
                   "in.wav: частота 999 Гц, можно от 1000 до 768000 Гц",
                   {.keep_level = true}},
        HeaderCase{"rate_800000_hz", [](const fs::path& p) { long_8bit(p, 800000, 2000); },
                   ConvertError::unusable_rate,
                   "in.wav: частота 800000 Гц, можно от 1000 до 768000 Гц"},
        // 17.5 min and a block at 8000 Hz: 65536 blocks once at 32000 Hz.
        HeaderCase{"too_long_at_8000_hz",
                   [](const fs::path& p) { long_8bit(p, 8000, 65536 * 128); },
                   ConvertError::too_long,
                   "PPK1.wav: слишком длинный звук, 65536 блоков, можно не больше 65535"},
        HeaderCase{"too_long_level_kept",
                   [](const fs::path& p) { long_8bit(p, 8000, 65536 * 128); },
                   ConvertError::too_long,
                   "PPK1.wav: слишком длинный звук, 65536 блоков, можно не больше 65535",
                   {.keep_level = true}},
        HeaderCase{"no_samples", [](const fs::path& p) { write_float_wav(p, 44100, 2, {}); },
                   ConvertError::no_audio, "Нет звука: IN"}),
    [](const auto& row) { return std::string(row.param.name); });

// A float WAV at 44100 Hz holding a 1 kHz sine at -6 dBFS, 1 s long, with
// `bad` in place of sample `at` (a raw file: no library in between).
void sine_with(const fs::path& p, float bad, std::size_t at) {
  Bytes data;
  for (std::size_t i = 0; i < 44100; ++i) {
    float x = i == at ? bad : static_cast<float>(sine(0.5, 1000, i, 44100));
    std::uint8_t b[4];
    std::memcpy(b, &x, 4);
    data.insert(data.end(), b, b + 4);
  }
  test::write_file(p, test::wav({.format = 3, .rate = 44100, .bits = 32, .data = data}));
}

struct NonFiniteCase {
  const char* name;
  float sample;
  ConvertOptions options;
  double gain_db;
  friend void PrintTo(const NonFiniteCase& c, std::ostream* os) { *os << c.name; }
};

class NonFinite : public Convert, public testing::WithParamInterface<NonFiniteCase> {};

TEST_P(NonFinite, SamplesBecomeSilenceAndAreCounted) {
  const NonFiniteCase& c = GetParam();
  sine_with(dir / "in.wav", c.sample, 22050);
  const auto r = sound::convert_sound(dir / "in.wav", out, c.options);
  ASSERT_EQ(r.error, ConvertError::none) << r.line;
  EXPECT_EQ(r.non_finite, 1u);
  EXPECT_NEAR(r.gain_db, c.gain_db, 0.05);
  EXPECT_NEAR(r.peak_db, c.gain_db - 6, 0.05);
  EXPECT_EQ(r.clipped, 0u) << "no click at full scale";
  const Bytes s = test::read_board_sound(out).samples;
  test::expect_tone_at(s, 1000);
  // The sine moves by at most 23 steps a sample at -1 dBFS and this rate; a
  // spread NaN or a click at full scale would jump further.
  for (std::size_t i = 1; i < 32000; ++i)
    ASSERT_LT(std::abs(s[i] - s[i - 1]), 40) << "at sample " << i;
  const auto notes = sound::result_notes(r);
  EXPECT_EQ(notes, std::vector<std::string>{"отсчётов Inf/NaN заменено нулём: 1"});
}

INSTANTIATE_TEST_SUITE_P(
    Samples, NonFinite,
    testing::Values(
        NonFiniteCase{"inf", std::numeric_limits<float>::infinity(), {}, 5.02},
        NonFiniteCase{"minus_inf", -std::numeric_limits<float>::infinity(), {}, 5.02},
        NonFiniteCase{"nan", std::numeric_limits<float>::quiet_NaN(), {}, 5.02},
        NonFiniteCase{
            "nan_level_kept", std::numeric_limits<float>::quiet_NaN(), {.keep_level = true}, 0},
        NonFiniteCase{
            "inf_given_gain", std::numeric_limits<float>::infinity(), {.gain_db = 3.0}, 3}),
    [](const auto& row) { return std::string(row.param.name); });

// A sound that peaks below -60 dBFS is not lifted into noise by default; a
// gain, or the level kept, still converts it. At 32000 Hz the peak is the
// file's own.
struct QuietCase {
  const char* name;
  std::vector<float> samples;
  ConvertOptions options;
  ConvertError error;
  std::string line;
  friend void PrintTo(const QuietCase& c, std::ostream* os) { *os << c.name; }
};

class Quiet : public Convert, public testing::WithParamInterface<QuietCase> {};

TEST_P(Quiet, IsRefusedAsSilentUnlessALevelIsGiven) {
  const QuietCase& c = GetParam();
  write_float_wav(dir / "in.wav", 32000, 1, c.samples);
  test::write_file(out, test::board_wav(test::samples(512, 9)));
  const Bytes before = read_bytes(out);
  const auto r = sound::convert_sound(dir / "in.wav", out, c.options);
  EXPECT_EQ(r.error, c.error);
  EXPECT_EQ(r.line, c.line);
  if (c.error != ConvertError::none) {
    EXPECT_EQ(read_bytes(out), before);
    return;
  }
  EXPECT_TRUE(std::isfinite(r.gain_db));
  EXPECT_LE(r.gain_db, 60);
  EXPECT_EQ(r.clipped, 0u);
}

std::vector<float> tone(double level_db) {
  std::vector<float> v(32000);
  for (std::size_t i = 0; i < v.size(); ++i)
    v[i] = static_cast<float>(sine(std::pow(10, level_db / 20), 1000, i, 32000));
  return v;
}

// Digital silence with sox's dither on it: a step of 2^-15 here and there.
std::vector<float> dithered_silence() {
  std::vector<float> v(32000);
  for (std::size_t i = 0; i < v.size(); i += 7) v[i] = (i % 2 ? 1.0f : -1.0f) / 32768;
  return v;
}

std::vector<float> one_denormal() {
  std::vector<float> v(32000);
  v[1000] = std::numeric_limits<float>::denorm_min();
  return v;
}

INSTANTIATE_TEST_SUITE_P(
    Levels, Quiet,
    testing::Values(
        QuietCase{"dithered_silence",
                  dithered_silence(),
                  {},
                  ConvertError::silent,
                  "in.wav: звук почти беззвучный (пик -90,3 дБ); укажите --gain, если так и нужно"},
        QuietCase{"tone_at_minus_70",
                  tone(-70),
                  {},
                  ConvertError::silent,
                  "in.wav: звук почти беззвучный (пик -70,0 дБ); укажите --gain, если так и нужно"},
        QuietCase{
            "one_denormal",
            one_denormal(),
            {},
            ConvertError::silent,
            "in.wav: звук почти беззвучный (пик -897,1 дБ); укажите --gain, если так и нужно"},
        QuietCase{"zeros",
                  std::vector<float>(32000),
                  {},
                  ConvertError::silent,
                  "in.wav: звук почти беззвучный (сплошная тишина); укажите --gain, если так и "
                  "нужно"},
        QuietCase{"zeros_trimmed",
                  std::vector<float>(32000),
                  {.trim = true},
                  ConvertError::silent,
                  "in.wav: звук почти беззвучный (сплошная тишина); укажите --gain, если так и "
                  "нужно"},
        QuietCase{"tone_at_minus_59", tone(-59), {}, ConvertError::none, ""},
        QuietCase{
            "tone_at_minus_70_given_gain", tone(-70), {.gain_db = 40.0}, ConvertError::none, ""},
        QuietCase{"one_denormal_level_kept",
                  one_denormal(),
                  {.keep_level = true},
                  ConvertError::none,
                  ""},
        QuietCase{"zeros_trimmed_level_kept",
                  std::vector<float>(32000),
                  {.keep_level = true, .trim = true},
                  ConvertError::none,
                  ""}),
    [](const auto& row) { return std::string(row.param.name); });

// A file cut short converts what it holds and says so; a whole one does not.
struct CutCase {
  const char* name;
  const char* file;
  int format;
  double keep;  // the part of the file's bytes kept
  bool cut_short;
  double seconds_at_least, seconds_at_most;
  friend void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }
};

class CutShort : public Convert, public testing::WithParamInterface<CutCase> {};

TEST_P(CutShort, ConvertsWhatIsThereAndSaysSo) {
  const CutCase& c = GetParam();
  const fs::path in = dir / c.file;
  write_tone(in, c.format, 44100, 2, 2.0, 1000);
  if (IsSkipped()) return;
  fs::resize_file(in, static_cast<std::uintmax_t>(static_cast<double>(fs::file_size(in)) * c.keep));
  const auto r = sound::convert_sound(in, out);
  ASSERT_EQ(r.error, ConvertError::none) << r.line;
  EXPECT_EQ(r.cut_short, c.cut_short);
  EXPECT_GE(r.seconds, c.seconds_at_least);
  EXPECT_LE(r.seconds, c.seconds_at_most);
  const test::BoardSound o = test::read_board_sound(out);
  expect_canonical(o);
  test::expect_tone_at(o.samples, 1000);
  const auto notes = sound::result_notes(r);
  if (c.cut_short) {
    char seconds[16];
    std::snprintf(seconds, sizeof seconds, "%.2f", r.seconds);
    std::string text = seconds;
    std::replace(text.begin(), text.end(), '.', ',');
    EXPECT_EQ(notes, std::vector<std::string>{"файл обрывается на " + text + " с"});
  } else {
    EXPECT_TRUE(notes.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, CutShort,
    testing::Values(
        CutCase{"wav_whole", "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1.0, false, 1.99, 2.01},
        CutCase{"wav_cut_in_half", "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0.5, true, 0.95,
                1.05},
        CutCase{"flac_whole", "in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1.0, false, 1.99, 2.01},
        CutCase{"flac_cut_in_half", "in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 0.5, true, 0.5,
                1.5},
        // libsndfile's MP3 (LAME) begins with an Info frame that counts the
        // frames to come.
        CutCase{"mp3_whole", "in.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 1.0, false, 1.99,
                2.01},
        CutCase{"mp3_cut_in_half", "in.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 0.5, true,
                0.5, 1.5}),
    [](const auto& row) { return std::string(row.param.name); });

// A WAV whose header declares 4 GB but holds 2 KB of samples.
TEST_F(Convert, AWavDeclaringFourGigabytesConvertsTheTwoItHolds) {
  test::write_file(
      dir / "in.wav",
      test::wav({.bits = 16, .data = test::samples(2048, 1), .data_length = 0xFFFFFFF0}));
  const auto r = sound::convert_sound(dir / "in.wav", out, {.keep_level = true});
  ASSERT_EQ(r.error, ConvertError::none) << r.line;
  EXPECT_TRUE(r.cut_short);
  EXPECT_EQ(r.blocks, 2u) << "1024 samples of 16 bits";
  EXPECT_EQ(sound::result_notes(r), std::vector<std::string>{"файл обрывается на 0,03 с"});
}

// What is at OUTPUT decides what happens to it: a regular file is replaced,
// a link is written through to its target and stays a link, and a device, a
// FIFO or a socket is refused and left as it is.
struct OutputCase {
  const char* name;
  // Makes what is at `out` in `dir`; returns the file the sound must reach
  // (empty when refused).
  std::function<fs::path(const fs::path& dir, const fs::path& out)> make;
  std::string line;          // with OUT for the output's path; empty for success
  fs::file_type type_after;  // of `out` itself, not following a link
  friend void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }
};

class OutputKinds : public Convert, public testing::WithParamInterface<OutputCase> {};

TEST_P(OutputKinds, AreWrittenThroughOrLeftAlone) {
  const OutputCase& c = GetParam();
  write_tone(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, 0.3, 1000);
  const fs::path reached = c.make(dir.path(), out);
  const auto r = sound::convert_sound(dir / "in.wav", out);
  std::string line = c.line;
  if (const auto at = line.find("OUT"); at != std::string::npos) line.replace(at, 3, out.string());
  EXPECT_EQ(r.line, line);
  EXPECT_EQ(r.error, line.empty() ? ConvertError::none : ConvertError::write_failed);
  EXPECT_EQ(fs::symlink_status(out).type(), c.type_after);
  if (!reached.empty()) expect_canonical(test::read_board_sound(reached));
  for (const auto& name : names_in(dir.path()))
    EXPECT_FALSE(sound::file_io::is_made_beside(name)) << name << " left behind";
}

int make_socket(const fs::path& p) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", p.c_str());
  return ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 ? fd : -1;
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, OutputKinds,
    testing::Values(OutputCase{"regular_file",
                               [](const fs::path&, const fs::path& out) {
                                 test::write_file(out, test::board_wav(test::samples(512)));
                                 return out;
                               },
                               "", fs::file_type::regular},
                    OutputCase{"link_to_a_file",
                               [](const fs::path& d, const fs::path& out) {
                                 fs::create_directory(d / "sounds");
                                 test::write_file(d / "sounds" / "real.wav", test::board_wav({}));
                                 fs::create_symlink("sounds/real.wav", out);
                                 return d / "sounds" / "real.wav";
                               },
                               "", fs::file_type::symlink},
                    OutputCase{"link_to_nothing_yet",
                               [](const fs::path& d, const fs::path& out) {
                                 fs::create_directory(d / "sounds");
                                 fs::create_symlink(d / "sounds" / "new.wav", out);
                                 return d / "sounds" / "new.wav";
                               },
                               "", fs::file_type::symlink},
                    OutputCase{"fifo",
                               [](const fs::path&, const fs::path& out) {
                                 EXPECT_EQ(::mkfifo(out.c_str(), 0600), 0);
                                 return fs::path();
                               },
                               "Не обычный файл: OUT", fs::file_type::fifo},
                    OutputCase{"socket",
                               [](const fs::path&, const fs::path& out) {
                                 EXPECT_GE(make_socket(out), 0);
                                 return fs::path();
                               },
                               "Не обычный файл: OUT", fs::file_type::socket},
                    OutputCase{"link_to_a_device",
                               [](const fs::path&, const fs::path& out) {
                                 fs::create_symlink("/dev/null", out);
                                 return fs::path();
                               },
                               "Не обычный файл: OUT", fs::file_type::symlink}),
    [](const auto& row) { return std::string(row.param.name); });

// As root, a rename would put a file in place of /dev/null itself.
TEST_F(Convert, ADeviceIsLeftADevice) {
  write_tone(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, 0.3, 1000);
  const auto r = sound::convert_sound(dir / "in.wav", "/dev/null");
  EXPECT_EQ(r.error, ConvertError::write_failed);
  EXPECT_EQ(r.line, "Не обычный файл: /dev/null");
  EXPECT_EQ(fs::symlink_status("/dev/null").type(), fs::file_type::character);
}

// Names as long as a folder takes convert (the new file's own name is
// shortened to fit); a longer one is refused in plain words before any work.
TEST_F(Convert, LongNamesConvertOrAreRefusedPlainly) {
  write_tone(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, 0.3, 1000);
  // 250 bytes in all, most of them two-byte letters.
  std::string name;
  for (int i = 0; i < 123; ++i) name += "ж";
  const fs::path longest = dir / (name + ".wav");
  ASSERT_EQ(longest.filename().string().size(), 250u);
  const auto fits = sound::convert_sound(dir / "in.wav", longest);
  ASSERT_EQ(fits.error, ConvertError::none) << fits.line;
  expect_canonical(test::read_board_sound(longest));

  const fs::path too_long = dir / (std::string(252, 'y') + ".wav");
  const auto refused = sound::convert_sound(dir / "in.wav", too_long);
  EXPECT_EQ(refused.error, ConvertError::write_failed);
  EXPECT_EQ(refused.line, "Слишком длинное имя файла: " + too_long.string());
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"in.wav", longest.filename().string()}));
}

// The fraction done, as a window's bar would follow it: a few dozen steps
// of at least a hundredth, never back, ending at 1 once the file is in
// place; with two passes the first ends near the half.
struct ProgressCase {
  const char* name;
  const char* file;
  std::function<void(const fs::path&)> make;
  ConvertOptions options;
  bool two_passes;
  friend void PrintTo(const ProgressCase& c, std::ostream* os) { *os << c.name; }
};

class Progress : public Convert, public testing::WithParamInterface<ProgressCase> {};

TEST_P(Progress, RisesInStepsToOneOverEveryPass) {
  const ProgressCase& c = GetParam();
  c.make(dir / c.file);
  if (IsSkipped()) return;
  std::vector<double> told;
  ConvertOptions options = c.options;
  options.progress = [&told](double done) { told.push_back(done); };
  const auto r = sound::convert_sound(dir / c.file, out, options);
  ASSERT_EQ(r.error, ConvertError::none) << r.line;
  ASSERT_GE(told.size(), 10u) << "the bar moves while the sound is converted";
  ASSERT_LE(told.size(), 101u) << "a step is a hundredth, not a chunk";
  EXPECT_GT(told.front(), 0);
  EXPECT_EQ(told.back(), 1);
  for (std::size_t i = 1; i < told.size(); ++i) {
    EXPECT_GE(told[i], told[i - 1]) << "at " << i;
    if (i + 1 < told.size()) {
      EXPECT_GE(told[i] - told[i - 1], 0.01 - 1e-9) << "at " << i;
    }
  }
  // The first pass fills the first half: it is told up to the half, and
  // the second pass takes the rest in steps too.
  const auto halfway =
      std::count_if(told.begin(), told.end(), [](double f) { return f >= 0.45 && f <= 0.5; });
  const auto past_half = std::count_if(told.begin(), told.end(), [](double f) { return f > 0.5; });
  if (c.two_passes) {
    EXPECT_GE(halfway, 1) << "the first pass reached the half";
    EXPECT_GE(past_half, 10) << "the second pass moved the bar on";
  } else {
    EXPECT_GE(std::count_if(told.begin(), told.end(), [](double f) { return f < 0.5; }), 10)
        << "a single pass fills the whole";
  }
}

void stereo_44100(const fs::path& p) {
  write_tone(p, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 8.0, 1000);
}

INSTANTIATE_TEST_SUITE_P(
    Passes, Progress,
    testing::Values(
        ProgressCase{"one_pass_at_a_gain", "in.wav", stereo_44100, {.gain_db = -3.0}, false},
        ProgressCase{"one_pass_at_the_boards_rate",
                     "in.wav",
                     [](const fs::path& p) {
                       test::write_file(p, test::board_wav(test::samples(20 * 32000, 4)));
                     },
                     {.keep_level = true},
                     false},
        ProgressCase{"normalised_from_the_kept_samples", "in.wav", stereo_44100, {}, true},
        ProgressCase{"trimmed_decoding_twice",
                     "in.wav",
                     stereo_44100,
                     {.trim = true, .scratch_folder = "/nonexistent-scratch"},
                     true},
        ProgressCase{"flac_by_its_declared_length",
                     "in.flac",
                     [](const fs::path& p) {
                       write_tone(p, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 48000, 1, 8.0, 1000);
                     },
                     {},
                     true},
        ProgressCase{"mp3_by_the_bytes_read",
                     "in.mp3",
                     [](const fs::path& p) {
                       write_tone(p, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100, 2, 8.0,
                                  1000);
                     },
                     {},
                     true}),
    [](const auto& row) { return std::string(row.param.name); });

// A conversion that ends early never says it is done.
TEST_F(Convert, AConversionThatStopsNeverTellsOne) {
  write_tone(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 4.0, 1000);
  std::vector<double> told;
  ConvertOptions options;
  options.progress = [&told](double done) { told.push_back(done); };
  options.stop_requested = [&told] { return !told.empty() && told.back() >= 0.7; };
  const auto r = sound::convert_sound(dir / "in.wav", out, options);
  EXPECT_EQ(r.error, ConvertError::interrupted);
  ASSERT_FALSE(told.empty());
  EXPECT_LT(told.back(), 1);
  EXPECT_FALSE(fs::exists(out));
}

// What convert can read, whatever the name says.
TEST_F(Convert, ConvertibleIsWhatADecoderReads) {
  mp3_tone(dir / "PPK1.wav");
  if (IsSkipped()) return;
  write_tone(dir / "tone.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 1, 0.2, 1000);
  test::write_file(dir / "board.wav", test::board_wav(test::samples(512)));
  std::ofstream(dir / "notes.wav") << "not a sound at all, only some words\n";
  EXPECT_TRUE(sound::is_convertible(dir / "PPK1.wav")) << "an MP3 under a WAV name";
  EXPECT_TRUE(sound::is_convertible(dir / "tone.flac"));
  EXPECT_TRUE(sound::is_convertible(dir / "board.wav"));
  EXPECT_FALSE(sound::is_convertible(dir / "notes.wav"));
  EXPECT_FALSE(sound::is_convertible(dir / "none.wav"));
  EXPECT_FALSE(sound::is_convertible(dir.path()));
}

// 64-bit float samples past a float's range (about 3.4e38) are no numbers
// once read as floats: they are counted as such, in the refusal too, never
// taken for silence.
struct DoubleCase {
  const char* name;
  std::vector<double> samples;  // at 32000 Hz, mono
  ConvertError error;
  std::string line;
  std::uint64_t non_finite;  // on success
  friend void PrintTo(const DoubleCase& c, std::ostream* os) { *os << c.name; }
};

class Doubles : public Convert, public testing::WithParamInterface<DoubleCase> {};

TEST_P(Doubles, PastAFloatsRangeAreCountedNotSilence) {
  const DoubleCase& c = GetParam();
  SF_INFO info{};
  info.samplerate = 32000;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_DOUBLE;
  SNDFILE* f = sf_open((dir / "in.wav").c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  sf_write_double(f, c.samples.data(), static_cast<sf_count_t>(c.samples.size()));
  sf_close(f);
  const auto r = sound::convert_sound(dir / "in.wav", out);
  EXPECT_EQ(r.error, c.error);
  EXPECT_EQ(r.line, c.line);
  if (c.error == ConvertError::none) {
    EXPECT_EQ(r.non_finite, c.non_finite);
    EXPECT_EQ(sound::result_notes(r), std::vector<std::string>{"отсчётов Inf/NaN заменено нулём: " +
                                                               std::to_string(c.non_finite)});
  } else {
    EXPECT_FALSE(fs::exists(out));
  }
}

// A 1 kHz sine at half scale; every `step`-th sample from the first is
// `huge` in its place (none when `step` is 0).
std::vector<double> doubles(double scale, std::size_t step = 0, double huge = 0) {
  std::vector<double> v(32000);
  for (std::size_t i = 0; i < v.size(); ++i)
    v[i] = step && i % step == 0 ? huge : scale * sine(0.5, 1000, i, 32000);
  return v;
}

INSTANTIATE_TEST_SUITE_P(
    Samples, Doubles,
    testing::Values(
        DoubleCase{"all_past_range", std::vector<double>(32000, 1e300), ConvertError::silent,
                   "in.wav: звук почти беззвучный (отсчётов Inf/NaN заменено нулём: 32000); "
                   "укажите --gain, если так и нужно",
                   0},
        DoubleCase{"past_range_over_a_whisper", doubles(1e-4, 2, -1e39), ConvertError::silent,
                   "in.wav: звук почти беззвучный (пик -86,2 дБ; отсчётов Inf/NaN заменено "
                   "нулём: 16000); укажите --gain, если так и нужно",
                   0},
        DoubleCase{"some_past_range", doubles(1, 1000, 1e300), ConvertError::none, "", 32}),
    [](const auto& row) { return std::string(row.param.name); });

// A file put at the output while its conversion runs (a copy from another
// program, an operator's save) is someone's new sound: the conversion, told
// which file it replaces, leaves it as it is and keeps nothing of its own.
struct ReplacedCase {
  const char* name;
  // What happens to the output midway, or nothing.
  std::function<void(const fs::path& out)> meanwhile;
  ConvertError error;
  friend void PrintTo(const ReplacedCase& c, std::ostream* os) { *os << c.name; }
};

class ReplacedMeanwhile : public Convert, public testing::WithParamInterface<ReplacedCase> {};

TEST_P(ReplacedMeanwhile, IsLeftAsItIs) {
  const ReplacedCase& c = GetParam();
  write_tone(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 3.0, 1000);
  test::write_file(out, test::board_wav(test::samples(1024, 3)));
  ConvertOptions options;
  options.replaces = sound::file_io::identity_at(out);
  ASSERT_TRUE(options.replaces);
  bool done = false;
  options.progress = [&](double at) {
    if (at < 0.5 || done) return;
    done = true;
    if (c.meanwhile) c.meanwhile(out);
  };
  const Bytes expected = c.meanwhile ? read_bytes(out) : Bytes{};
  const auto r = sound::convert_sound(dir / "in.wav", out, options);
  EXPECT_EQ(r.error, c.error);
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"PPK1.wav", "in.wav"}));
  if (c.error == ConvertError::none) {
    EXPECT_EQ(r.line, "");
    expect_canonical(test::read_board_sound(out));
    return;
  }
  EXPECT_EQ(r.line, "Файл заменён другим, пока шло преобразование: " + out.string() +
                        "; новый файл оставлен как есть");
  EXPECT_NE(read_bytes(out), expected) << "the test changes the file";
}

INSTANTIATE_TEST_SUITE_P(
    Output, ReplacedMeanwhile,
    testing::Values(ReplacedCase{"untouched", {}, ConvertError::none},
                    // Another file written beside and moved over it, as programs save.
                    ReplacedCase{"another_moved_in",
                                 [](const fs::path& out) {
                                   test::write_file(out.parent_path() / "new",
                                                    test::board_wav(test::samples(512, 7)));
                                   fs::rename(out.parent_path() / "new", out);
                                 },
                                 ConvertError::output_replaced},
                    // The same file written again, longer.
                    ReplacedCase{"rewritten_in_place",
                                 [](const fs::path& out) {
                                   std::ofstream(out, std::ios::binary | std::ios::app) << "more";
                                 },
                                 ConvertError::output_replaced}),
    [](const auto& row) { return std::string(row.param.name); });

// A conversion's file in the making that nobody holds (its program was
// killed) goes with the next conversion into its folder; one still being
// written stays.
TEST_F(Convert, FilesLeftByAKilledRunGoThoseHeldStay) {
  write_tone(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 32000, 1, 0.2, 1000);
  test::write_file(dir / ".PPK1.wav.zapis-0a1b2c", Bytes(9000, 0x80));
  test::write_file(dir / ".SIREN.wav.zapis-ffffff", Bytes(10, 0x80));
  test::write_file(dir / "keep.zapis-0a1b2c", Bytes(10, 0x80));
  const sound::file_io::Created held = sound::file_io::create_beside(dir / "PPK2.wav");
  ASSERT_NE(held.file, sound::file_io::no_file);
  const std::string held_name = held.path.filename().string();
  ASSERT_EQ(sound::convert_sound(dir / "in.wav", out).error, ConvertError::none);
  EXPECT_EQ(names_in(dir.path()),
            (std::set<std::string>{"PPK1.wav", "in.wav", "keep.zapis-0a1b2c", held_name}));
  sound::file_io::close(held.file);
  sound::file_io::remove(held.path);
}

// The reasons the system and libsndfile give in English, as the operator
// reads them in a window's log and on the command line.
TEST(Reasons, AreSaidInRussian) {
  const std::pair<const char*, const char*> table[] = {
      {"No space left on device", "на диске нет места"},
      {"Illegal seek", "по файлу нельзя перемещаться (это не обычный файл)"},
      {"Interrupted system call", "прервано сигналом"},
      {"Format not recognised.", "формат не распознан"},
      {"Input/output error", "ошибка ввода-вывода"},
      {"Some reason nobody foresaw", "Some reason nobody foresaw"},
  };
  for (const auto& [english, russian] : table) EXPECT_EQ(russian_reason(english), russian);
}

// A file the upload refused is offered the conversion for its format, when a
// decoder reads it, and never for its length: the conversion cannot shorten
// it. One that opened needs none.
TEST_F(Convert, ARefusedFileConvertsForItsFormatOnly) {
  mp3_tone(dir / "mp3.wav");
  if (IsSkipped()) return;
  write_tone(dir / "stereo.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 0.2, 1000);
  test::write_file(dir / "alaw.wav", test::wav({.format = 6, .data = test::samples(512)}));
  std::ofstream(dir / "words.wav") << "not a sound at all, only some words\n";
  test::write_file(dir / "long.wav", test::wav({.data = {}, .data_length = 65536 * 512}));
  test::write_file(dir / "board.wav", test::board_wav(test::samples(512)));
  const struct {
    const char* name;
    bool convertible;
  } cases[] = {{"mp3.wav", true},    {"stereo.wav", true}, {"alaw.wav", true},
               {"words.wav", false}, {"long.wav", false},  {"board.wav", false}};
  for (const auto& c : cases) {
    const sound::OpenResult found = sound::check_sound_file(dir.path(), c.name);
    EXPECT_EQ(sound::refusal_convertible(found), c.convertible) << c.name;
  }
}

}  // namespace
}  // namespace zapis
