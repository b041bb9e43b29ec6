// zapis-cli: its arguments, and as a process against the simulator: the log
// on stdout, the reason on stderr, the exit status.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>

#include <sndfile.h>

#include <gtest/gtest.h>

#include "base/version.h"
#include "cli/cli.h"
#include "cli/progress.h"
#include "cli_run.h"
#include "serial/channel.h"
#include "sim/board.h"
#include "support.h"
#include "support/board_sound.h"

namespace zapis {
namespace {

Result run_here(const std::vector<std::string>& args, bool terminal = false) {
  std::ostringstream out, err;
  Result r;
  r.status = cli::run(args, {out, err, terminal});
  r.out = out.str();
  r.err = err.str();
  serial::close_port();
  return r;
}

class Cli : public testing::Test {
 protected:
  void SetUp() override {
    test::isolate_slots();
    test::point(4, board.path());
  }
  void write_sounds() {
    test::write_file(dir / "PPK1.wav", test::wav({.data = test::samples(2048, 1)}));
    test::write_file(dir / "PPK2.wav", test::wav({.data = test::samples(1024, 2)}));
  }
  sim::Board board;
  test::TempDir dir;
};

TEST_F(Cli, ConnectThatSucceedsExitsZero) {
  const Result r = run_process({"connect", "COM5"});
  EXPECT_EQ(r.out, "Подключение...\nЗапрос...\nПодключено\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST_F(Cli, PortNameMayCarrySpaces) {
  const Result r = run_process({"connect", " com5 "});
  EXPECT_EQ(r.out, "Подключение...\nЗапрос...\nПодключено\n");
  EXPECT_EQ(r.status, 0);
}

TEST_F(Cli, ConnectThatFailsSaysWhyOnStderr) {
  const Result r = run_process({"connect", "COM6"});
  EXPECT_EQ(r.out, "Подключение...\nОшибка\n");
  EXPECT_EQ(r.err, "Порт не найден: /nonexistent/zapis-test/com6\n");
  EXPECT_EQ(r.status, 1);
}

TEST_F(Cli, ConnectToASilentBoardExitsOne) {
  board.set_options({.silent = true});
  const Result r = run_process({"connect", board.path()});
  EXPECT_EQ(r.out, "Подключение...\nЗапрос...\nУстройство не отвечает\n0\n");
  // What to try, as the window shows it beside the port list.
  EXPECT_EQ(r.err,
            "Плата не отвечает: проверьте питание, кабель и порт; после прерванной записи "
            "выключите и включите плату\n");
  EXPECT_EQ(r.status, 1);
}

// A line lost midway through an upload (the board unplugged): the log line,
// then the window's advice on stderr.
TEST_F(Cli, AnUploadThatLosesItsLineSaysWhatToTryOnStderr) {
  write_sounds();
  board.set_options({.hang_up_after = 1});
  const Result r = run_process({"upload", board.path(), "messages", "--dir", dir.path().string()});
  EXPECT_TRUE(r.out.ends_with("Запись PPK1.WAV\nСвязь с устройством потеряна\n")) << r.out;
  EXPECT_EQ(r.err,
            "Связь с платой потеряна: проверьте кабель; выключите и включите плату и "
            "подключитесь снова\n");
  EXPECT_EQ(r.status, 1);
}

TEST_F(Cli, UploadExitsZeroOnlyWhenTheBoardTookTheSounds) {
  write_sounds();
  const Result ok = run_process({"upload", "com5", "messages", "--dir", dir.path().string()});
  EXPECT_EQ(ok.out,
            "Подключение...\nЗапрос...\nПодключено\nОткрываю PPK1.WAV\nОткрываю PPK2.WAV\n"
            "Файл открыт\nСоединение с утройством ...\nСоединено\nЗапись PPK1.WAV\nЗаписан\n"
            "Записываю PPK2.WAV\nЗаписано\n");
  EXPECT_EQ(ok.err, "") << "no progress bar when stderr is not a terminal";
  EXPECT_EQ(ok.status, 0);
  board.settle();
  ASSERT_EQ(board.uploads().size(), 1u);
  EXPECT_EQ(board.uploads()[0].sounds[1], test::samples(1024, 2));

  const Result missing = run_process({"upload", "COM5", "siren", "--dir", dir.path().string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.out.find("Файл SIREN.wav не найден\n"), std::string::npos);
}

TEST_F(Cli, VersionIsTheBuilds) {
  const Result r = run_process({"--version"});
  EXPECT_EQ(r.out, std::string("zapis-cli ") + ZAPIS_VERSION_TEXT + "\n");
  EXPECT_EQ(r.status, 0);
}

TEST_F(Cli, AGoodSessionEndsWithTheEndByte) {
  ASSERT_EQ(run_process({"connect", "COM5"}).status, 0);
  board.settle();
  EXPECT_EQ(board.host_values(), (std::vector<std::uint8_t>{0x5A, 0x55, 0x5A}));

  write_sounds();
  const std::size_t before = board.host_values().size();
  ASSERT_EQ(run_process({"upload", "COM5", "messages", "--dir", dir.path().string()}).status, 0);
  board.settle();
  const auto line = board.host_values();
  // The greeting, the command, the counts, six blocks, and one end byte.
  ASSERT_EQ(line.size(), before + 2 + 5 + 6 * 512 + 1);
  EXPECT_EQ(line.back(), 0x5A);
}

TEST_F(Cli, AnUploadThatFailedMidwaySendsNoEndByte) {
  write_sounds();
  board.set_options({.stall_after = 2});
  const Result r = run_process({"upload", "COM5", "messages", "--dir", dir.path().string()});
  EXPECT_EQ(r.status, 1);
  board.settle();
  const auto line = board.host_values();
  // Inside a transfer the board would take the end byte for sample data.
  ASSERT_EQ(line.size(), 2 + 5 + 3 * 512u);
}

TEST_F(Cli, SoundFilesAreJudgedBeforeThePortIsOpened) {
  write_sounds();
  std::filesystem::remove(dir / "PPK2.wav");
  const Result missing = run_process({"upload", "COM5", "messages", "--dir", dir.path().string()});
  EXPECT_EQ(missing.out, "PPK2.WAV не существует\n");
  EXPECT_EQ(missing.err, "Файл не найден: " + (dir / "PPK2.wav").string() + "\n");
  EXPECT_EQ(missing.status, 1);

  test::write_file(dir / "SIREN.wav", test::wav({.bits = 16, .data = test::samples(2048)}));
  const Result refused = run_process({"upload", "COM5", "siren", "--dir", dir.path().string()});
  EXPECT_EQ(refused.out,
            "SIREN.WAV: формат 16 бит, 1 кан., 32000 Гц, нужен 8 бит, 1 кан., 32000 Гц\n");
  const std::string siren = (dir / "SIREN.wav").string();
  EXPECT_EQ(refused.err, "Преобразуйте: zapis-cli convert " + siren + " " + siren + "\n");
  EXPECT_EQ(refused.status, 1);

  const Result no_folder = run_process({"upload", "COM5", "siren", "--dir", "/nonexistent/sounds"});
  EXPECT_EQ(no_folder.err, "Папка не найдена: /nonexistent/sounds\n");
  EXPECT_EQ(no_folder.status, 1);

  board.settle();
  EXPECT_TRUE(board.host_values().empty()) << "not even a greeting";
}

TEST_F(Cli, UploadWithConvertConvertsARefusedFileKeepsTheOriginalAndSendsIt) {
  // Half full scale, a square wave: -6,0 dBFS, so +5,0 dB to reach -1,0 dB.
  const std::vector<std::uint8_t> original = test::sixteen_bit_wav();
  test::write_file(dir / "SIREN.wav", original);

  const Result r =
      run_process({"upload", "COM5", "siren", "--convert", "--dir", dir.path().string()});
  EXPECT_EQ(
      r.out,
      "SIREN.WAV преобразован: 2,00 с, 125 блоков; -1,0 LUFS, пик 1,0 дБTP (усиление +5,0 дБ)\n"
      "Исходный файл сохранён: SIREN (исходный).wav\n"
      "Подключение...\nЗапрос...\nПодключено\nОткрытие SIREN.WAV\n"
      "Соединение с устройством ...\nСоединение установлено\nЗапись ...\nЗаписано\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(test::read_bytes(dir / "SIREN (исходный).wav"), original);
  board.settle();
  ASSERT_EQ(board.uploads().size(), 1u);
  EXPECT_EQ(board.uploads()[0].counts, (std::vector<std::uint16_t>{125}));
  EXPECT_TRUE(board.uploads()[0].complete);

  // A second run finds the file right and converts nothing more.
  const Result again =
      run_process({"upload", "COM5", "siren", "--convert", "--dir", dir.path().string()});
  EXPECT_EQ(again.out.find("преобразован"), std::string::npos) << again.out;
  EXPECT_EQ(again.status, 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "SIREN (исходный 2).wav"));
}

// 16-bit mono samples at 32000 Hz: a 1 kHz sine whose peak is exactly
// 3277 of 32768 (-20 dBFS), for `n` samples.
std::vector<std::uint8_t> tone16(std::size_t n) {
  std::vector<std::uint8_t> data;
  for (std::size_t i = 0; i < n; ++i)
    test::put16(data, static_cast<std::uint16_t>(static_cast<std::int16_t>(
                          std::lround(3277 * std::sin(2 * M_PI * static_cast<double>(i) / 32)))));
  return data;
}

TEST_F(Cli, ConvertSaysWhatItWroteInOneLine) {
  test::write_file(dir / "message.wav", test::wav({.bits = 16, .data = tone16(32000)}));
  const std::string out = (dir / "PPK1.wav").string();
  const Result r = run_process({"convert", (dir / "message.wav").string(), out});
  EXPECT_EQ(
      r.out,
      "PPK1.wav: 1,01 с, 63 блока; -4,0 LUFS, пик -0,9 дБTP (усиление +19,0 дБ); запись около "
      "2,9 с\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);

  const Result loud = run_process({"convert", (dir / "message.wav").string(), out, "--gain", "30"});
  EXPECT_TRUE(
      loud.out.starts_with("PPK1.wav: 1,01 с, 63 блока; -0,2 LUFS, пик 0,2 дБTP "
                           "(усиление +30,0 дБ); ограничено отсчётов: "))
      << loud.out;
  EXPECT_EQ(loud.status, 0);
}

// A sound that ends inside a block: the board plays that block whole, and
// the conversion's line and check's give the same playing time of the file,
// and the same level.
TEST_F(Cli, ConvertAndCheckStateTheSameFiguresOfTheFile) {
  test::write_file(dir / "message.wav", test::wav({.bits = 16, .data = tone16(96000)}));
  const Result converted =
      run_process({"convert", (dir / "message.wav").string(), (dir / "PPK1.wav").string()});
  ASSERT_EQ(converted.status, 0) << converted.err;
  const Result checked = run_process({"check", (dir / "PPK1.wav").string()});
  const std::string figures = "3,01 с, 188 блоков; -4,0 LUFS, пик -0,9 дБTP";
  EXPECT_TRUE(converted.out.starts_with("PPK1.wav: " + figures + " (усиление +19,0 дБ)"))
      << converted.out;
  EXPECT_EQ(checked.out, "PPK1.wav: " + figures + "\n") << checked.err;
}

TEST_F(Cli, GainAndWaitTakeWhatAnOperatorTypes) {
  test::write_file(dir / "message.wav", test::wav({.bits = 16, .data = tone16(3200)}));
  const std::string in = (dir / "message.wav").string(), out = (dir / "OUT.WAV").string();
  const std::pair<const char*, const char*> gains[] = {
      {"1,5", "(усиление +1,5 дБ)"}, {"1.5", "(усиление +1,5 дБ)"},
      {"+3", "(усиление +3,0 дБ)"},  {"-60", "(усиление -60,0 дБ)"},
      {"60", "(усиление +60,0 дБ)"}, {"-0,25", "(усиление -0,3 дБ)"}};
  for (const auto& [typed, said] : gains) {
    const Result r = run_here({"convert", in, out, "--gain=" + std::string(typed)});
    EXPECT_EQ(r.status, 0) << typed << ": " << r.err;
    EXPECT_NE(r.out.find(said), std::string::npos) << typed << ": " << r.out;
  }
  // The output's ending is judged regardless of letter case.
  EXPECT_EQ(run_here({"convert", in, (dir / "out.Wav").string()}).status, 0);
  for (const char* wait : {"0", "0,5", "2.5"}) {
    const Result r = run_here({"connect", "COM5", "--wait", wait});
    EXPECT_EQ(r.status, 0) << wait << ": " << r.err;
  }
}

// --wait on a terminal says what it waits for once the first greeting went
// unanswered; into a file or a pipe it says nothing of it.
TEST_F(Cli, WaitSaysItIsWaitingOnATerminal) {
  test::point(5, (dir / "not-yet").string());
  const std::string line = "Жду плату на COM6…\n";
  const Result shown = run_here({"connect", "COM6", "--wait", "0,1"}, true);
  EXPECT_EQ(shown.status, 1);
  EXPECT_TRUE(shown.err.starts_with(line)) << shown.err;
  const Result quiet = run_here({"connect", "COM6", "--wait", "0,1"});
  EXPECT_EQ(quiet.err.find("Жду"), std::string::npos) << quiet.err;
  const Result at_once = run_here({"connect", "COM5", "--wait", "5"}, true);
  EXPECT_EQ(at_once.status, 0);
  EXPECT_EQ(at_once.err.find("Жду"), std::string::npos) << "the board answered at once";
}

TEST_F(Cli, ConvertThatFailsSaysWhyOnStderrAndLeavesTheOutput) {
  const auto old = test::board_wav(test::samples(512));
  test::write_file(dir / "PPK1.wav", old);
  const std::string missing = (dir / "message.mp3").string();
  const Result r = run_process({"convert", missing, (dir / "PPK1.wav").string()});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Файл не найден: " + missing + "\n");
  EXPECT_EQ(r.status, 1);
  std::ifstream f(dir / "PPK1.wav", std::ios::binary);
  EXPECT_EQ(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), {}), old);
}

// The decoder's and the system's reasons are said in Russian.
TEST_F(Cli, ConvertSaysTheReasonInRussian) {
  std::vector<std::uint8_t> noise(3000);
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>(i * 7 + 3);
  test::write_file(dir / "noise.bin", noise);
  const std::string in = (dir / "noise.bin").string();
  const Result r = run_here({"convert", in, (dir / "OUT.wav").string()});
  EXPECT_EQ(r.err, "Не звуковой файл: " + in + " (формат не распознан)\n");
  EXPECT_EQ(r.status, 1);
}

TEST_F(Cli, CheckJudgesEveryFileAsTheUploadWouldWithoutABoard) {
  test::write_file(dir / "PPK1.wav", test::board_wav(test::sample_blocks(2)));
  test::write_file(dir / "SIREN.wav", test::wav({.bits = 16, .data = test::samples(2048)}));
  const Result r = run_process({"check", "--dir", dir.path().string()});
  EXPECT_EQ(r.out,
            "PPK1.WAV: 0,03 с, 2 блока; пик 1,8 дБTP\n"
            "PPK2.WAV не существует\n"
            "SIREN.WAV: формат 16 бит, 1 кан., 32000 Гц, нужен 8 бит, 1 кан., 32000 Гц\n");
  const std::string siren = (dir / "SIREN.wav").string();
  EXPECT_EQ(r.err, "Файл не найден: " + (dir / "PPK2.wav").string() + "\n" +
                       "Преобразуйте: zapis-cli convert " + siren + " " + siren + "\n");
  EXPECT_EQ(r.status, 1);
  board.settle();
  EXPECT_TRUE(board.host_values().empty());
}

// A file the upload would send as it is, but not as meant: without a block
// (an empty slot on the board: a warning, and a check that fails) or cut
// short (said after its figures).
TEST_F(Cli, CheckWarnsOfAnEmptySoundAndOfOneCutShort) {
  test::write_file(dir / "PPK1.wav", test::board_wav(test::samples(300)));
  test::write_file(dir / "PPK2.wav", test::wav({.data = test::samples(1000), .data_length = 4096}));
  test::write_file(dir / "SIREN.wav", test::board_wav(test::sample_blocks(1)));
  const Result r = run_here({"check", "--dir", dir.path().string()});
  EXPECT_EQ(r.out,
            "PPK1.WAV: 0,00 с, 0 блоков\n"
            "PPK1.WAV: нет ни одного блока звука, слот платы останется пустым\n"
            "PPK2.WAV: 0,02 с, 1 блок; пик 1,8 дБTP; файл обрывается\n"
            "SIREN.WAV: 0,02 с, 1 блок; пик 1,8 дБTP\n"
            "Запись PPK1.WAV и PPK2.WAV: около 0,1 с\n"
            "Запись SIREN.WAV: около 0,1 с\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
}

// The hint to convert goes with a file convert can read, whatever its name,
// and never with one it cannot.
TEST_F(Cli, CheckOffersToConvertOnlyWhatConvertReads) {
  const std::string flac = (dir / "PPK1.wav").string();
  ASSERT_EQ(std::system(("sox -n -t flac '" + flac + "' synth 0.1 sine 440").c_str()), 0);
  std::ofstream(dir / "PPK2.wav") << "not a sound at all, only some words\n";
  test::write_file(dir / "SIREN.wav", test::board_wav(test::sample_blocks(1)));
  const Result r = run_here({"check", "--dir", dir.path().string()});
  EXPECT_EQ(r.out,
            "PPK1.WAV: это не WAV-файл\n"
            "PPK2.WAV: это не WAV-файл\n"
            "SIREN.WAV: 0,02 с, 1 блок; пик 1,8 дБTP\n"
            "Запись SIREN.WAV: около 0,1 с\n");
  EXPECT_EQ(r.err, "Преобразуйте: zapis-cli convert " + flac + " " + flac + "\n");
  EXPECT_EQ(r.status, 1);
}

// What the conversion mended goes into its line: samples that were no
// numbers, and an input that ends early.
TEST_F(Cli, ConvertSaysWhatItMendedInItsLine) {
  std::vector<std::uint8_t> data = tone16(32000);
  test::write_file(dir / "cut.wav", test::wav({.bits = 16, .data = data, .data_length = 128000}));
  std::vector<std::uint8_t> floats;
  for (std::size_t i = 0; i < 32000; ++i) {
    float x =
        i == 100 ? NAN : static_cast<float>(0.1 * std::sin(2 * M_PI * static_cast<double>(i) / 32));
    const auto* b = reinterpret_cast<const std::uint8_t*>(&x);
    floats.insert(floats.end(), b, b + 4);
  }
  test::write_file(dir / "nan.wav", test::wav({.format = 3, .bits = 32, .data = floats}));
  const std::string out = (dir / "PPK1.wav").string();

  const Result cut = run_here({"convert", (dir / "cut.wav").string(), out});
  EXPECT_EQ(cut.out,
            "PPK1.wav: 1,01 с, 63 блока; -4,0 LUFS, пик -0,9 дБTP (усиление +19,0 дБ); "
            "файл обрывается на 1,00 с; запись около 2,9 с\n");
  EXPECT_EQ(cut.status, 0);
  const Result nan = run_here({"convert", (dir / "nan.wav").string(), out, "--keep-level"});
  EXPECT_EQ(nan.out,
            "PPK1.wav: 1,01 с, 63 блока; -22,9 LUFS, пик -19,1 дБTP (усиление 0,0 дБ); "
            "отсчётов Inf/NaN заменено нулём: 1; запись около 2,9 с\n");
  EXPECT_EQ(nan.status, 0);
}

// Refused before anything is written, with exit status 1: no sound, a sound
// too quiet to normalise.
TEST_F(Cli, ConvertRefusesNoSoundAndNearSilence) {
  test::write_file(dir / "empty.wav", test::wav({.bits = 16, .data = {}}));
  const Result empty =
      run_here({"convert", (dir / "empty.wav").string(), (dir / "PPK1.wav").string()});
  EXPECT_EQ(empty.err, "Нет звука: " + (dir / "empty.wav").string() + "\n");
  EXPECT_EQ(empty.status, 1);
  test::write_file(dir / "hiss.wav", test::wav({.bits = 16, .data = {1, 0, 0, 0, 0xFF, 0xFF}}));
  const Result hiss =
      run_here({"convert", (dir / "hiss.wav").string(), (dir / "PPK1.wav").string()});
  EXPECT_EQ(hiss.err,
            "hiss.wav: звук почти беззвучный (пик -90,3 дБ); укажите --gain, если так и нужно\n");
  EXPECT_EQ(hiss.status, 1);
  EXPECT_FALSE(std::filesystem::exists(dir / "PPK1.wav"));
}

// The words a POSIX shell makes of `command_line`, one a line.
std::vector<std::string> shell_words(const std::string& command_line) {
  const std::string command = "printf '%s\\n' " + command_line;
  std::vector<std::string> words;
  FILE* shell = ::popen(command.c_str(), "r");
  if (!shell) return words;
  std::string text;
  char chunk[512];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, shell)) > 0;) text.append(chunk, n);
  ::pclose(shell);
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) words.push_back(line);
  return words;
}

// The convert hint, pasted into the shell, names the file found and the
// place the upload looks, whatever the folder is called.
TEST_F(Cli, ConvertHintPastesIntoTheShellAsItReads) {
  for (const std::string folder :
       {"plain", "it's $HOME", "two  spaces", "`date` & \"x\" \\ !", "папка звуков"}) {
    const std::filesystem::path where = dir / folder;
    std::filesystem::create_directory(where);
    test::write_file(where / "SIREN.wav", test::wav({.bits = 16, .data = test::samples(2048)}));
    const Result r = run_here({"check", "--dir", where.string()});
    const std::string start = "Преобразуйте: zapis-cli convert ";
    const std::size_t at = r.err.find(start);
    ASSERT_NE(at, std::string::npos) << r.err;
    const std::string hint =
        r.err.substr(at + start.size(), r.err.find('\n', at) - at - start.size());
    const std::string siren = (where / "SIREN.wav").string();
    EXPECT_EQ(shell_words(hint), (std::vector<std::string>{siren, siren})) << hint;
  }
}

// check takes a folder or files as soxi does; within a folder, two files
// whose names differ only in case are named as such, and a link to a folder
// is called a folder on both streams.
TEST_F(Cli, CheckTakesAFolderOrFilesAndNamesWhatItFinds) {
  const auto board_sound = test::board_wav(test::sample_blocks(2));
  const auto wide_sound = test::wav({.bits = 16, .data = test::samples(2048)});
  test::write_file(dir / "PPK1.wav", board_sound);
  test::write_file(dir / "PPK2.WAV", board_sound);
  test::write_file(dir / "ppk2.wav", board_sound);
  std::filesystem::create_directory_symlink(dir / "sub", dir / "SIREN.wav");
  std::filesystem::create_directory(dir / "sub");
  test::write_file(dir / "sub" / "message.wav", wide_sound);
  // An MP3 under a WAV name: a WAV reader refuses it, the conversion reads it.
  ASSERT_EQ(std::system(("sox -n -t wav - synth 0.3 sine 440 2>/dev/null | lame --quiet - '" +
                         (dir / "sub" / "renamed.wav").string() + "'")
                            .c_str()),
            0);
  const std::string d = dir.path().string();

  const Result folder = run_here({"check", d});
  EXPECT_EQ(folder.out,
            "PPK1.WAV: 0,03 с, 2 блока; пик 1,8 дБTP\n"
            "PPK2.WAV: имя неоднозначно, в папке есть PPK2.WAV, ppk2.wav\n"
            "Это папка: SIREN.WAV\n");
  EXPECT_EQ(folder.err, "Это папка: " + d + "/SIREN.wav\n");
  EXPECT_EQ(folder.status, 1);
  EXPECT_EQ(run_here({"check", "--dir", d}).out, folder.out) << "the same as --dir";

  const std::string message = d + "/sub/message.wav";
  const Result files = run_here({"check", d + "/PPK1.wav", message, d + "/none.wav"});
  EXPECT_EQ(files.out,
            "PPK1.wav: 0,03 с, 2 блока; пик 1,8 дБTP\n"
            "message.wav: формат 16 бит, 1 кан., 32000 Гц, нужен 8 бит, 1 кан., 32000 Гц\n"
            "Файл не найден: " +
                d + "/none.wav\n");
  // The missing file's line once, not again on stderr.
  EXPECT_EQ(files.err, "Преобразуйте: zapis-cli convert " + message + " " + message + "\n");
  EXPECT_EQ(files.status, 1);
  EXPECT_EQ(run_here({"check", d + "/PPK1.wav", d + "/ppk2.wav"}).status, 0);

  const Result renamed = run_here({"check", d + "/sub/renamed.wav"});
  EXPECT_NE(renamed.err.find("Преобразуйте: zapis-cli convert"), std::string::npos)
      << renamed.out << renamed.err;
}

// A square wave of `blocks` blocks, `swing` steps either side of 128, in
// half-periods of `half` samples.
std::vector<std::uint8_t> square_blocks(std::size_t blocks, int swing, std::size_t half = 16) {
  std::vector<std::uint8_t> s(blocks * 512);
  for (std::size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<std::uint8_t>(128 + ((i / half) % 2 ? swing : -swing));
  return s;
}

// The level each sound will play at, and what is wrong with it: one message
// of the pair much quieter than the other, a sound held at the ends of the
// scale.
TEST_F(Cli, CheckGivesEachSoundsLevelAndWarnsOfAQuietOrClippedOne) {
  test::write_file(dir / "PPK1.wav", test::board_wav(square_blocks(63, 100)));
  test::write_file(dir / "PPK2.wav", test::board_wav(square_blocks(63, 25)));
  test::write_file(dir / "SIREN.wav", test::board_wav(square_blocks(63, 127)));
  const Result r = run_process({"check", "--dir", dir.path().string()});
  EXPECT_EQ(r.out,
            "PPK1.WAV: 1,01 с, 63 блока; -1,4 LUFS, пик -0,2 дБTP\n"
            "PPK2.WAV: 1,01 с, 63 блока; -13,4 LUFS, пик -12,2 дБTP\n"
            "PPK2.WAV тише PPK1.WAV на 12 LU\n"
            "SIREN.WAV: 1,01 с, 63 блока; 0,7 LUFS, пик 1,9 дБTP\n"
            "SIREN.WAV: звук искажён, упирается в край шкалы (мест: 1008)\n"
            "Запись PPK1.WAV и PPK2.WAV: около 5,7 с\n"
            "Запись SIREN.WAV: около 2,9 с\n");
  EXPECT_EQ(r.status, 0) << "a warning, not a refusal";

  // Within 6 LU of each other, the pair is not remarked on.
  test::write_file(dir / "PPK2.wav", test::board_wav(square_blocks(63, 60)));
  EXPECT_EQ(run_process({"check", "--dir", dir.path().string()}).out.find("тише"),
            std::string::npos);
}

TEST_F(Cli, CheckTellsEachUploadsTimeOnTheLine) {
  test::write_file(dir / "PPK1.wav", test::board_wav(test::sample_blocks(326)));
  test::write_file(dir / "PPK2.wav", test::board_wav(test::sample_blocks(1)));
  test::write_file(dir / "SIREN.wav", test::board_wav(test::sample_blocks(21)));
  const Result r = run_process({"check", "--dir", dir.path().string()});
  // At 10 bits a byte and 115200 baud, after the greeting's 0.101 s: the
  // pair is 6 + (2 + 326 * 514) + (2 + 514) bytes, the siren 6 + 2 + 21 * 514.
  EXPECT_EQ(r.out,
            "PPK1.WAV: 5,22 с, 326 блоков; -3,5 LUFS, пик 1,8 дБTP\n"
            "PPK2.WAV: 0,02 с, 1 блок; пик 1,8 дБTP\n"
            "SIREN.WAV: 0,34 с, 21 блок; пик 1,8 дБTP\n"
            "Запись PPK1.WAV и PPK2.WAV: около 14,7 с\n"
            "Запись SIREN.WAV: около 1,0 с\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST_F(Cli, CtrlCFinishesTheBlockUnderWayAndSaysWhatTheBoardNeeds) {
  test::write_file(dir / "SIREN.wav", test::wav({.data = test::samples(40 * 512, 3)}));
  board.set_options({.block_delay = std::chrono::milliseconds{20}});
  const Result r =
      run_process({"upload", "COM5", "siren", "--dir", dir.path().string()}, [&](pid_t pid) {
        ASSERT_TRUE(test::eventually([&] { return board.blocks_done() >= 3; }));
        ::kill(pid, SIGINT);
      });
  EXPECT_EQ(r.status, 130);
  EXPECT_EQ(r.err,
            "Запись прервана: плата ждёт остаток звука. Выключите и включите её питание перед "
            "новым подключением.\n");
  EXPECT_EQ(r.out.find("Записано"), std::string::npos);
  board.settle();
  const auto uploads = board.uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_FALSE(uploads[0].complete);
  // Whole blocks only after the greeting, the command and the count, and no
  // end byte. The board's replies to the last block may come after the port
  // got its old, cooked settings back, and the terminal then echoes them to
  // the board: those two are its own bytes, not the host's.
  const auto line = board.host_values();
  const std::size_t blocks_bytes = std::size_t{uploads[0].received[0]} * 512;
  ASSERT_GE(line.size(), 5 + blocks_bytes);
  const std::vector<std::uint8_t> rest(line.begin() + static_cast<std::ptrdiff_t>(5 + blocks_bytes),
                                       line.end());
  EXPECT_TRUE(rest.empty() || rest == (std::vector<std::uint8_t>{0x55, 0xFF}))
      << rest.size() << " bytes after " << uploads[0].received[0] << " blocks";
}

// The names in `folder` that a conversion makes for itself.
std::vector<std::string> temporaries_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.path().filename().string().find(".zapis-") != std::string::npos)
      names.push_back(e.path().filename().string());
  return names;
}

class ConvertEndedBy : public Cli, public testing::WithParamInterface<int> {};

// A closed terminal (SIGHUP) ends a conversion as Ctrl-C and SIGTERM do:
// the output stays as it was and no temporary file is left, beside the
// output or in the temporary folder.
TEST_P(ConvertEndedBy, LeavesNoTemporaryFile) {
  const std::filesystem::path scratch = dir / "tmp";
  std::filesystem::create_directory(scratch);
  ::setenv("TMPDIR", scratch.c_str(), 1);
  // Four minutes at 44100 Hz: long enough to be caught with the new file
  // beside the output in the making, while the first pass keeps its samples
  // in the temporary folder.
  test::write_file(dir / "long.wav",
                   test::wav({.rate = 44100, .bits = 16, .data = tone16(240 * 44100)}));
  const Result r = run_process(
      {"convert", (dir / "long.wav").string(), (dir / "OUT.wav").string()}, [&](pid_t pid) {
        ASSERT_TRUE(test::eventually([&] { return !temporaries_in(dir.path()).empty(); },
                                     std::chrono::seconds{30}));
        ::kill(pid, GetParam());
      });
  EXPECT_EQ(r.status, 130) << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "OUT.wav"));
  EXPECT_EQ(temporaries_in(dir.path()), std::vector<std::string>{});
  EXPECT_EQ(temporaries_in(scratch), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Signals, ConvertEndedBy, testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& row) {
                           return std::string(row.param == SIGINT    ? "SIGINT"
                                              : row.param == SIGTERM ? "SIGTERM"
                                                                     : "SIGHUP");
                         });

// A kill -9 leaves the file in the making (the program has no say), but
// nobody holds it any more: the next conversion into that folder removes
// it. The sound stays as it was, and no file is left half made under a name
// a player opens: the conversion of zapis-cli convert, and that of upload
// --convert, which is the window's.
struct KilledCase {
  const char* name;
  std::vector<std::string> args;  // DIR for the folder
  friend void PrintTo(const KilledCase& c, std::ostream* os) { *os << c.name; }
};

class ConversionKilled : public Cli, public testing::WithParamInterface<KilledCase> {};

TEST_P(ConversionKilled, LeavesTheSoundAndItsFileToTheNextOne) {
  // Four minutes at 44100 Hz: long enough to be caught midway.
  const std::vector<std::uint8_t> original =
      test::wav({.rate = 44100, .bits = 16, .data = tone16(240 * 44100)});
  test::write_file(dir / "SIREN.wav", original);
  std::vector<std::string> args = GetParam().args;
  for (std::string& a : args)
    if (const auto at = a.find("DIR"); at != std::string::npos)
      a.replace(at, 3, dir.path().string());
  const Result killed = run_process(args, [&](pid_t pid) {
    ASSERT_TRUE(test::eventually([&] { return !temporaries_in(dir.path()).empty(); },
                                 std::chrono::seconds{30}));
    ::kill(pid, SIGKILL);
  });
  EXPECT_EQ(killed.status, -1) << "killed, not ended";
  // The new file, and the first pass's scratch file when the kill came
  // between its making and its unlinking.
  EXPECT_FALSE(temporaries_in(dir.path()).empty());
  EXPECT_EQ(test::read_bytes(dir / "SIREN.wav"), original);
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = e.path().filename().string();
    if (name == "SIREN.wav" || name.find(".zapis-") != std::string::npos) continue;
    EXPECT_EQ(name, "SIREN (исходный).wav");
    EXPECT_EQ(test::read_bytes(e.path()), original) << "a whole copy or none";
  }

  test::write_file(dir / "short.wav", test::wav({.bits = 16, .data = tone16(3200)}));
  const Result next =
      run_process({"convert", (dir / "short.wav").string(), (dir / "PPK1.wav").string()});
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(temporaries_in(dir.path()), std::vector<std::string>{});
  EXPECT_EQ(test::read_bytes(dir / "SIREN.wav"), original);
}

INSTANTIATE_TEST_SUITE_P(
    Conversions, ConversionKilled,
    testing::Values(KilledCase{"convert", {"convert", "DIR/SIREN.wav", "DIR/OUT.wav"}},
                    KilledCase{"upload_convert",
                               {"upload", "COM5", "siren", "--convert", "--dir", "DIR"}}),
    [](const auto& row) { return std::string(row.param.name); });

// A file converted into itself, as the refusals suggest, by its name or
// through a link, keeps its original beside it, under the ending of what it
// holds.
struct InPlaceCase {
  const char* name;
  // Makes the input in `dir` (its bytes) and gives the output to name.
  std::function<std::string(const std::filesystem::path& dir)> make;
  const char* kept;  // the original's copy
  friend void PrintTo(const InPlaceCase& c, std::ostream* os) { *os << c.name; }
};

class ConvertInPlace : public Cli, public testing::WithParamInterface<InPlaceCase> {};

TEST_P(ConvertInPlace, KeepsTheOriginal) {
  const InPlaceCase& c = GetParam();
  const std::string output = c.make(dir.path());
  const std::vector<std::uint8_t> original = test::read_bytes(dir / "SIREN.wav");
  const Result r = run_here({"convert", (dir / "SIREN.wav").string(), output});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const auto lines = test::lines_of(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  EXPECT_EQ(lines[1], std::string("Исходный файл сохранён: ") + c.kept);
  EXPECT_EQ(test::read_bytes(dir / c.kept), original);
  test::expect_canonical(test::read_board_sound(dir / "SIREN.wav"));
  EXPECT_EQ(temporaries_in(dir.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Files, ConvertInPlace,
    testing::Values(InPlaceCase{"same_name",
                                [](const std::filesystem::path& d) {
                                  test::write_file(d / "SIREN.wav", test::sixteen_bit_wav());
                                  return (d / "SIREN.wav").string();
                                },
                                "SIREN (исходный).wav"},
                    InPlaceCase{"through_a_link",
                                [](const std::filesystem::path& d) {
                                  test::write_file(d / "SIREN.wav", test::sixteen_bit_wav());
                                  std::filesystem::create_symlink("SIREN.wav", d / "link.wav");
                                  return (d / "link.wav").string();
                                },
                                "SIREN (исходный).wav"},
                    InPlaceCase{"an_mp3_under_a_wav_name",
                                [](const std::filesystem::path& d) {
                                  SF_INFO mp3{};
                                  mp3.samplerate = 32000;
                                  mp3.channels = 1;
                                  mp3.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
                                  SNDFILE* f = sf_open((d / "SIREN.wav").c_str(), SFM_WRITE, &mp3);
                                  std::vector<float> tone(32000);
                                  for (std::size_t i = 0; i < tone.size(); ++i)
                                    tone[i] = static_cast<float>(
                                        0.5 * std::sin(static_cast<double>(i) / 5));
                                  sf_write_float(f, tone.data(),
                                                 static_cast<sf_count_t>(tone.size()));
                                  sf_close(f);
                                  return (d / "SIREN.wav").string();
                                },
                                "SIREN (исходный).mp3"}),
    [](const auto& row) { return std::string(row.param.name); });

// The screen of a terminal `columns` wide after `bytes` were written to it:
// its rows, trailing spaces dropped. A character written past the last
// column sets `wrapped`.
struct Screen {
  std::vector<std::u32string> rows{U""};
  std::size_t column = 0;
  bool wrapped = false;
  bool saw_bar = false;

  void feed(const std::string& bytes, std::size_t columns) {
    for (std::size_t i = 0; i < bytes.size();) {
      const auto c = static_cast<unsigned char>(bytes[i]);
      if (c == '\r') {
        column = 0, ++i;
        continue;
      }
      if (c == '\n') {
        rows.emplace_back(), column = 0, ++i;
        continue;
      }
      const std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      auto cp = static_cast<char32_t>(n == 1 ? c : c & (0x3Fu >> (n - 1)));
      for (std::size_t k = 1; k < n; ++k)
        cp = cp << 6 | (static_cast<unsigned char>(bytes[i + k]) & 0x3Fu);
      i += n;
      if (cp == U'[') saw_bar = true;
      if (column >= columns) wrapped = true;
      std::u32string& row = rows.back();
      if (row.size() <= column) row.resize(column + 1, U' ');
      row[column++] = cp;
    }
  }

  std::vector<std::u32string> text() const {
    std::vector<std::u32string> out;
    for (std::u32string row : rows) {
      while (!row.empty() && row.back() == U' ') row.pop_back();
      if (!row.empty()) out.push_back(row);
    }
    return out;
  }
};

std::u32string wide(const std::string& utf8) {
  Screen s;
  s.feed(utf8, 1000);
  return s.rows[0];
}

class ProgressOnATerminal : public Cli, public testing::WithParamInterface<int> {};

// On a terminal of any width the bar never wraps, and each log line stands
// alone on its row: the screen holds the log and nothing of the bar.
TEST_P(ProgressOnATerminal, FitsAndStepsAsideForEveryLogLine) {
  const auto columns = static_cast<unsigned short>(GetParam());
  test::write_file(dir / "SIREN.wav", test::wav({.data = test::samples(40 * 512, 3)}));
  board.set_options({.block_delay = std::chrono::milliseconds{10}});
  int master = -1, slave = -1;
  winsize size{24, columns, 0, 0};
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &size), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, slave, 1);
  posix_spawn_file_actions_adddup2(&fa, slave, 2);
  const std::string dir_arg = dir.path().string();
  std::vector<char*> argv{const_cast<char*>(ZAPIS_CLI),
                          const_cast<char*>("upload"),
                          const_cast<char*>("COM5"),
                          const_cast<char*>("siren"),
                          const_cast<char*>("--dir"),
                          const_cast<char*>(dir_arg.c_str()),
                          nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, ZAPIS_CLI, &fa, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  ::close(slave);
  std::string written;
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) break;
    char chunk[4096];
    const ssize_t n = ::read(master, chunk, sizeof chunk);
    if (n <= 0) break;  // EIO once the program has ended and closed its side
    written.append(chunk, static_cast<std::size_t>(n));
  }
  int st = 0;
  ::waitpid(pid, &st, 0);
  ::close(master);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << written;

  Screen screen;
  screen.feed(written, columns);
  EXPECT_TRUE(screen.saw_bar) << written;
  EXPECT_FALSE(screen.wrapped) << written;
  std::vector<std::u32string> log;
  for (const char* line :
       {"Подключение...", "Запрос...", "Подключено", "Открытие SIREN.WAV",
        "Соединение с устройством ...", "Соединение установлено", "Запись ...", "Записано"})
    log.push_back(wide(line));
  EXPECT_EQ(screen.text(), log) << written;
}

INSTANTIATE_TEST_SUITE_P(Widths, ProgressOnATerminal, testing::Values(40, 60, 100));

TEST(ProgressText, NarrowTerminalsGiveUpTimeAndSpeedFirst) {
  const std::string wide_text = cli::progress_text(50, 200, 20, 100);
  EXPECT_NE(wide_text.find("осталось 0:07"), std::string::npos) << wide_text;
  EXPECT_NE(wide_text.find("10,0 КиБ/с"), std::string::npos) << wide_text;
  const std::string narrow = cli::progress_text(50, 200, 20, 40);
  EXPECT_EQ(narrow.find("осталось"), std::string::npos) << narrow;
  EXPECT_NE(narrow.find(" 25%"), std::string::npos) << narrow;
  // Counted in characters, as the terminal shows them, not in bytes.
  for (int columns : {100, 60, 46, 45, 40, 20, 8, 2}) {
    const std::string text = cli::progress_text(50, 200, 20, columns);
    EXPECT_LT(static_cast<int>(wide(text).size()), columns) << columns << ": " << text;
  }
}

TEST_F(Cli, ProgressBarOnATerminal) {
  write_sounds();
  const Result r = run_here({"upload", "COM5", "messages", "--dir", dir.path().string()}, true);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("100%  6/6 блоков"), std::string::npos) << r.err;

  // all: one count over the pair and the siren, never starting anew.
  test::write_file(dir / "SIREN.wav", test::board_wav(test::sample_blocks(2, 3)));
  const Result both = run_here({"upload", "COM5", "all", "--dir", dir.path().string()}, true);
  EXPECT_EQ(both.status, 0);
  EXPECT_EQ(both.err.find("/6 блоков"), std::string::npos) << both.err;
  EXPECT_EQ(both.err.find("/2 блоков"), std::string::npos) << both.err;
  EXPECT_NE(both.err.find("100%  8/8 блоков"), std::string::npos) << both.err;
}

TEST_F(Cli, TraceShowsEveryByteWithItsRole) {
  board.set_options({.greeting_reply = 0x41});
  const Result r = run_here({"connect", "COM5", "--trace"});
  EXPECT_EQ(r.status, 1);
  // The greeting, the reply that was not the board's, and the closing end byte.
  const std::vector<std::string> expected = {"> 5A  end byte", "> 55  attention",
                                             "< 41  not a reply", "> 5A  end byte"};
  std::size_t at = 0;
  for (const std::string& e : expected) {
    at = r.err.find(e, at);
    ASSERT_NE(at, std::string::npos) << e << " missing in\n" << r.err;
  }
}

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  const char* says = "";  // a part of the line, for refusals that must name a bound
  friend void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }
};

class Usage : public testing::TestWithParam<UsageCase> {};

TEST_P(Usage, IsCheckedBeforeAnyPortIsTouched) {
  test::isolate_slots();
  const Result r = run_here(GetParam().args);
  EXPECT_EQ(r.status, GetParam().status);
  if (r.status == 0) {
    EXPECT_NE(r.out.find("Использование:"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
  } else {
    // One line that says what is wrong, naming the program.
    EXPECT_TRUE(r.err.starts_with("zapis-cli: ")) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(GetParam().says), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// Command lines with the status each gives.
std::vector<UsageCase> usage_cases() {
  return {
      UsageCase{"help", {"--help"}, 0},
      UsageCase{"help_command", {"help"}, 0},
      UsageCase{"help_after_a_command", {"upload", "--help"}, 0},
      UsageCase{"nothing", {}, 2},
      UsageCase{"two_commands", {"scan", "connect", "COM5"}, 2},
      UsageCase{"unknown_command", {"flash", "COM5"}, 2},
      UsageCase{"connect_without_port", {"connect"}, 2},
      UsageCase{"upload_unknown_kind", {"upload", "COM5", "music"}, 2},
      UsageCase{"upload_without_kind", {"upload", "COM5"}, 2, "не указан messages|siren|all"},
      UsageCase{"upload_unknown_option",
                {"upload", "COM5", "all", "--bogus"},
                2,
                "неизвестный параметр --bogus (zapis-cli upload --help)"},
      UsageCase{"dir_without_folder", {"upload", "COM5", "siren", "--dir"}, 2},
      UsageCase{"unknown_option", {"scan", "--fast"}, 2, "неизвестный параметр --fast"},
      UsageCase{"convert_without_output", {"convert", "in.mp3"}, 2, "не указан ВЫХОД.wav"},
      UsageCase{"help_for_an_unknown_command", {"help", "flash"}, 2, "неизвестная команда flash"},
      UsageCase{"convert_gain_and_keep_level",
                {"convert", "in.mp3", "PPK1.wav", "--gain", "3", "--keep-level"},
                2},
      UsageCase{"convert_gain_without_value", {"convert", "a", "b", "--gain"}, 2},
      UsageCase{"gain_nan", {"convert", "a", "b.wav", "--gain", "nan"}, 2, "от -60 до 60"},
      UsageCase{"gain_inf", {"convert", "a", "b.wav", "--gain", "inf"}, 2, "от -60 до 60"},
      UsageCase{"gain_huge", {"convert", "a", "b.wav", "--gain", "1e9"}, 2, "от -60 до 60"},
      UsageCase{"gain_400", {"convert", "a", "b.wav", "--gain", "400"}, 2, "от -60 до 60"},
      UsageCase{"gain_below", {"convert", "a", "b.wav", "--gain=-60,5"}, 2, "от -60 до 60"},
      UsageCase{"gain_word", {"convert", "a", "b.wav", "--gain", "loud"}, 2, "«loud»"},
      UsageCase{"gain_two_commas", {"convert", "a", "b.wav", "--gain", "1,5,0"}, 2, "«1,5,0»"},
      UsageCase{"wait_nan", {"connect", "COM5", "--wait", "nan"}, 2, "от 0 до 86400"},
      UsageCase{"wait_overflowing", {"connect", "COM5", "--wait", "1e10"}, 2, "от 0 до 86400"},
      UsageCase{"wait_negative", {"connect", "COM5", "--wait=-1"}, 2, "от 0 до 86400"},
      UsageCase{
          "wait_past_a_day", {"upload", "COM5", "all", "--wait", "86401"}, 2, "от 0 до 86400"},
      UsageCase{"output_not_wav", {"convert", "msg.mp3", "x.mp3"}, 2, "«x.mp3»"},
      UsageCase{"output_wav_inside", {"convert", "msg.mp3", "x.wav.mp3"}, 2, ".wav"},
      UsageCase{"output_empty", {"convert", "msg.mp3", ""}, 2, "ВЫХОД"},
      UsageCase{"words_named_as_typed", {"scan", "one", "two"}, 2, "one two"},
      UsageCase{"play_without_sound", {"play"}, 2, "не указан ФАЙЛ|ppk1|ppk2|siren"},
      UsageCase{"play_dir_with_a_file",
                {"play", "a.wav", "--dir", "x"},
                2,
                "--dir указывают только с ppk1, ppk2 или siren"}};
}

INSTANTIATE_TEST_SUITE_P(Arguments, Usage, testing::ValuesIn(usage_cases()),
                         [](const auto& row) { return std::string(row.param.name); });

// Each command's help shows that command alone, asked either way, with its
// examples; the whole help still shows every command.
TEST(CommandHelp, ShowsThatCommandAlone) {
  test::isolate_slots();
  const std::vector<std::string> commands = {"scan",    "ports", "connect", "upload",
                                             "convert", "check", "help"};
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    const Result asked = run_here({"help", command});
    EXPECT_EQ(asked.status, 0);
    EXPECT_EQ(asked.err, "");
    EXPECT_TRUE(asked.out.starts_with("Использование:\n  zapis-cli " + command)) << asked.out;
    EXPECT_NE(asked.out.find("Примеры:\n  zapis-cli " + command), std::string::npos) << asked.out;
    for (const std::string& other : commands)
      if (other != command && other != "help") {
        EXPECT_EQ(asked.out.find("  zapis-cli " + other + " "), std::string::npos) << other;
      }
    if (command != "help") {
      const Result flag = run_here({command, "--help"});
      EXPECT_EQ(flag.status, 0);
      EXPECT_EQ(flag.out, asked.out);
    }
  }
  const Result upload = run_here({"upload", "COM5", "--help"});
  EXPECT_NE(upload.out.find("--convert"), std::string::npos) << upload.out;
  EXPECT_NE(upload.out.find("--record ФАЙЛ"), std::string::npos) << upload.out;
  const Result whole = run_here({"help"});
  for (const std::string& command : commands)
    EXPECT_NE(whole.out.find("  zapis-cli " + command), std::string::npos) << command;
}

// Latin words in `text` that are neither an option, a command word, a
// format nor a name of the system's: English an operator would have to read.
std::vector<std::string> english_in(const std::string& text) {
  static const std::set<std::string> ours = {
      "zapis-cli", "scan",       "ports",       "connect",
      "upload",    "messages",   "siren",       "all",
      "auto",      "convert",    "check",       "help",
      "wait",      "dir",        "repeat",      "record",
      "q",         "quiet",      "gain",        "keep-level",
      "no-dither", "trim",       "version",     "trace",
      "h",         "PPK1",       "PPK2",        "SIREN",
      "wav",       "WAV",        "W64",         "AIFF",
      "FLAC",      "Ogg",        "Vorbis",      "Opus",
      "MP3",       "mp3",        "CSV",         "csv",
      "USB",       "MD5",        "COM1-COM20",  "COM21-COM256",
      "COM1-COM4", "COM5-COM12", "COM13-COM20", "COM5",
      "COM6",      "COM7",       "COMn",        "ZAPIS_COMn",
      "dev",       "ttyS0-3",    "ttyUSB0-7",   "ttyACM0-7",
      "Ctrl-C",    "stderr",     "fast",        "flash",
      "music",     "nan",        "inf",         "e9",
      "e10",       "loud",       "in",          "x",
      "b",         "a",          "one",         "two",
      "bogus",     "play",       "ppk1",        "ppk2",
      "voice",     "TP"};
  std::vector<std::string> found;
  for (std::size_t i = 0; i < text.size();) {
    const auto latin = [&](std::size_t k) {
      return k < text.size() && std::isalnum(static_cast<unsigned char>(text[k])) != 0;
    };
    if (!std::isalpha(static_cast<unsigned char>(text[i])) || (i > 0 && latin(i - 1))) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && (latin(end) || text[end] == '-' || text[end] == '_') &&
           !(text[end] == '-' && !latin(end + 1)))
      ++end;
    const std::string word = text.substr(i, end - i);
    if (!ours.contains(word)) found.push_back(word);
    i = end;
  }
  return found;
}

// The help, every refusal of the command line and the progress bar speak
// the operators' language.
TEST(OneLanguage, HelpUsageErrorsAndTheBarHaveNoEnglishWords) {
  test::isolate_slots();
  const Result help = run_here({"--help"});
  EXPECT_EQ(english_in(help.out), std::vector<std::string>{}) << help.out;
  for (const char* command : {"scan", "ports", "connect", "upload", "convert", "check", "help"}) {
    const Result one = run_here({"help", command});
    EXPECT_EQ(english_in(one.out), std::vector<std::string>{}) << one.out;
  }
  for (const UsageCase& c : usage_cases()) {
    if (c.status == 0) continue;
    const Result r = run_here(c.args);
    EXPECT_EQ(english_in(r.err), std::vector<std::string>{}) << c.name << ": " << r.err;
  }
  for (const int columns : {120, 80, 50, 30})
    for (const double rate : {0.0, 20.0}) {
      const std::string bar = cli::progress_text(115, 455, rate, columns);
      EXPECT_EQ(english_in(bar), std::vector<std::string>{}) << bar;
    }
}

}  // namespace
}  // namespace zapis
