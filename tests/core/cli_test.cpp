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

#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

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
  EXPECT_EQ(refused.err, "Преобразуйте: zapis-cli convert \"" + siren + "\" " + siren + "\n");
  EXPECT_EQ(refused.status, 1);

  const Result no_folder = run_process({"upload", "COM5", "siren", "--dir", "/nonexistent/sounds"});
  EXPECT_EQ(no_folder.err, "Папка не найдена: /nonexistent/sounds\n");
  EXPECT_EQ(no_folder.status, 1);

  board.settle();
  EXPECT_TRUE(board.host_values().empty()) << "not even a greeting";
}

TEST_F(Cli, UploadWithConvertConvertsARefusedFileKeepsTheOriginalAndSendsIt) {
  // Half full scale, a square wave: -6,0 dBFS, so +5,0 dB to reach -1,0 dB.
  std::vector<std::uint8_t> data;
  for (std::size_t i = 0; i < 64000; ++i) {
    const auto v = static_cast<std::uint16_t>((i / 40) % 2 == 0 ? 16384 : -16384);
    data.push_back(static_cast<std::uint8_t>(v & 0xFF));
    data.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  const std::vector<std::uint8_t> original = test::wav({.bits = 16, .data = data});
  test::write_file(dir / "SIREN.wav", original);

  const Result r =
      run_process({"upload", "COM5", "siren", "--convert", "--dir", dir.path().string()});
  EXPECT_EQ(r.out,
            "SIREN.WAV преобразован: 2,00 с, 125 блоков; пик -1,0 дБ (усиление +5,0 дБ)\n"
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
  EXPECT_EQ(r.out,
            "PPK1.wav: 1,00 с, 63 блока, запись около 2,9 с; пик -1,0 дБ (усиление +19,0 дБ)\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);

  const Result loud = run_process({"convert", (dir / "message.wav").string(), out, "--gain", "30"});
  EXPECT_TRUE(
      loud.out.starts_with("PPK1.wav: 1,00 с, 63 блока, запись около 2,9 с; пик +10,0 дБ "
                           "(усиление +30,0 дБ); ограничено отсчётов: "))
      << loud.out;
  EXPECT_EQ(loud.status, 0);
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

TEST_F(Cli, CheckJudgesEveryFileAsTheUploadWouldWithoutABoard) {
  test::write_file(dir / "PPK1.wav", test::board_wav(test::sample_blocks(2)));
  test::write_file(dir / "SIREN.wav", test::wav({.bits = 16, .data = test::samples(2048)}));
  const Result r = run_process({"check", "--dir", dir.path().string()});
  EXPECT_EQ(r.out,
            "PPK1.WAV: 0,03 с, 2 блока\n"
            "PPK2.WAV не существует\n"
            "SIREN.WAV: формат 16 бит, 1 кан., 32000 Гц, нужен 8 бит, 1 кан., 32000 Гц\n");
  const std::string siren = (dir / "SIREN.wav").string();
  EXPECT_EQ(r.err, "Файл не найден: " + (dir / "PPK2.wav").string() + "\n" +
                       "Преобразуйте: zapis-cli convert \"" + siren + "\" " + siren + "\n");
  EXPECT_EQ(r.status, 1);
  board.settle();
  EXPECT_TRUE(board.host_values().empty());
}

TEST_F(Cli, CheckTellsEachUploadsTimeOnTheLine) {
  test::write_file(dir / "PPK1.wav", test::board_wav(test::sample_blocks(326)));
  test::write_file(dir / "PPK2.wav", test::board_wav(test::sample_blocks(1)));
  test::write_file(dir / "SIREN.wav", test::board_wav(test::sample_blocks(21)));
  const Result r = run_process({"check", "--dir", dir.path().string()});
  // At 10 bits a byte and 115200 baud, after the greeting's 0.101 s: the
  // pair is 6 + (2 + 326 * 514) + (2 + 514) bytes, the siren 6 + 2 + 21 * 514.
  EXPECT_EQ(r.out,
            "PPK1.WAV: 5,22 с, 326 блоков\n"
            "PPK2.WAV: 0,02 с, 1 блок\n"
            "SIREN.WAV: 0,34 с, 21 блок\n"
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
  EXPECT_NE(wide_text.find("left"), std::string::npos) << wide_text;
  EXPECT_NE(wide_text.find("KiB/s"), std::string::npos) << wide_text;
  const std::string narrow = cli::progress_text(50, 200, 20, 40);
  EXPECT_EQ(narrow.find("left"), std::string::npos) << narrow;
  EXPECT_NE(narrow.find(" 25%"), std::string::npos) << narrow;
  for (int columns : {100, 60, 40, 20, 8, 2})
    EXPECT_LT(static_cast<int>(cli::progress_text(50, 200, 20, columns).size()), columns)
        << columns;
}

TEST_F(Cli, ProgressBarOnATerminal) {
  write_sounds();
  const Result r = run_here({"upload", "COM5", "messages", "--dir", dir.path().string()}, true);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("100%  6/6 blocks"), std::string::npos) << r.err;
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
  friend void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }
};

class Usage : public testing::TestWithParam<UsageCase> {};

TEST_P(Usage, IsCheckedBeforeAnyPortIsTouched) {
  test::isolate_slots();
  const Result r = run_here(GetParam().args);
  EXPECT_EQ(r.status, GetParam().status);
  if (r.status == 0) {
    EXPECT_NE(r.out.find("usage:"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
  } else {
    // One line that says what is wrong, naming the program.
    EXPECT_TRUE(r.err.starts_with("zapis-cli: ")) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, Usage,
    testing::Values(UsageCase{"help", {"--help"}, 0}, UsageCase{"help_command", {"help"}, 0},
                    UsageCase{"help_after_a_command", {"upload", "--help"}, 0},
                    UsageCase{"nothing", {}, 2},
                    UsageCase{"two_commands", {"scan", "connect", "COM5"}, 2},
                    UsageCase{"unknown_command", {"flash", "COM5"}, 2},
                    UsageCase{"connect_without_port", {"connect"}, 2},
                    UsageCase{"upload_unknown_kind", {"upload", "COM5", "music"}, 2},
                    UsageCase{"upload_without_kind", {"upload", "COM5"}, 2},
                    UsageCase{"dir_without_folder", {"upload", "COM5", "siren", "--dir"}, 2},
                    UsageCase{"unknown_option", {"scan", "--fast"}, 2},
                    UsageCase{"convert_without_output", {"convert", "in.mp3"}, 2},
                    UsageCase{"convert_gain_and_keep_level",
                              {"convert", "in.mp3", "PPK1.wav", "--gain", "3", "--keep-level"},
                              2},
                    UsageCase{"convert_gain_without_value", {"convert", "a", "b", "--gain"}, 2}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace zapis
