// zapis-cli around the connect and the uploads: both uploads in one session,
// waiting for a board, finding it on any port, and a batch of boards one
// after another with its record; as a process against simulated boards,
// which appear and go as a link to their terminal is made and removed.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "cli/cli.h"
#include "cli/commands.h"
#include "cli/upload/boards.h"
#include "cli/upload/digest.h"
#include "cli/upload/plan.h"
#include "cli/upload/record.h"
#include "cli/upload/worker_protocol.h"
#include "cli_run.h"
#include "serial/channel.h"
#include "sim/board.h"
#include "support.h"

namespace zapis {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using test::csv_fields;
using test::lines_of;
using test::md5_of;
using Clock = std::chrono::steady_clock;

const std::string connected = "Подключение...\nЗапрос...\nПодключено\n";
const std::string pair_lines =
    "Открываю PPK1.WAV\nОткрываю PPK2.WAV\nФайл открыт\nСоединение с утройством ...\n"
    "Соединено\nЗапись PPK1.WAV\nЗаписан\nЗаписываю PPK2.WAV\nЗаписано\n";
const std::string siren_lines =
    "Открытие SIREN.WAV\nСоединение с устройством ...\nСоединение установлено\nЗапись ...\n"
    "Записано\n";

// "2026-12-16T14:03:27+03:00": digits where digits go, and the marks between.
bool iso_time_shape(const std::string& t) {
  const std::string shape = "dddd-dd-ddTdd:dd:dd+dd:dd";
  if (t.size() != shape.size()) return false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const bool ok = shape[i] == 'd'   ? std::isdigit(static_cast<unsigned char>(t[i])) != 0
                    : shape[i] == '+' ? t[i] == '+' || t[i] == '-'
                                      : t[i] == shape[i];
    if (!ok) return false;
  }
  return true;
}

// "Плата N: записано за 0:0S (COM6)", a few seconds at most here.
bool written_line(const std::string& line, int n) {
  const std::string start = "Плата " + std::to_string(n) + ": записано за 0:0";
  return line.starts_with(start) && line.size() == start.size() + 8 &&
         std::isdigit(static_cast<unsigned char>(line[start.size()])) != 0 &&
         line.ends_with(" (COM6)");
}

class Boards : public testing::Test {
 protected:
  void SetUp() override { test::isolate_slots(); }

  // The three sounds, each of its own samples.
  void write_sounds() {
    test::write_file(dir / "PPK1.wav", test::board_wav(ppk1));
    test::write_file(dir / "PPK2.wav", test::board_wav(ppk2));
    test::write_file(dir / "SIREN.wav", test::board_wav(siren));
  }

  // Makes `link` name the board's terminal, as the simulator's --link does:
  // the port appears, as a board plugged in.
  static void plug(const fs::path& link, const sim::Board& board) {
    fs::create_symlink(board.path(), link);
  }

  const Bytes ppk1 = test::sample_blocks(4, 1);
  const Bytes ppk2 = test::sample_blocks(2, 2);
  const Bytes siren = test::sample_blocks(3, 3);
  test::TempDir dir;
  const fs::path link = dir / "board";
};

TEST_F(Boards, AllSendsThePairThenTheSirenInOneSessionWithTheEndByteLast) {
  write_sounds();
  sim::Board board;
  test::point(4, board.path());
  const Result r = run_process({"upload", "COM5", "all", "--dir", dir.path().string()});
  EXPECT_EQ(r.out, connected + pair_lines + siren_lines);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  board.settle();
  const auto uploads = board.uploads();
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[0].sounds, (std::vector<Bytes>{ppk1, ppk2}));
  EXPECT_EQ(uploads[1].sounds, (std::vector<Bytes>{siren}));
  const Bytes line = board.host_values();
  // One greeting; the pair's command and two counts, its six blocks; the
  // siren's command and count, its three blocks; one end byte.
  ASSERT_EQ(line.size(), 2 + (1 + 4) + 6 * 512 + (1 + 2) + 3 * 512 + 1u);
  EXPECT_EQ(Bytes(line.begin(), line.begin() + 2), (Bytes{0x5A, 0x55}));
  EXPECT_EQ(line.back(), 0x5A);
}

TEST_F(Boards, AllChecksEveryFileBeforeAnythingIsSent) {
  write_sounds();
  fs::remove(dir / "SIREN.wav");
  sim::Board board;
  test::point(4, board.path());
  const Result r = run_process({"upload", "COM5", "all", "--dir", dir.path().string()});
  EXPECT_EQ(r.out, "Файл SIREN.wav не найден\n");
  EXPECT_EQ(r.status, 1);
  board.settle();
  EXPECT_TRUE(board.host_values().empty());
}

TEST_F(Boards, WaitGoesOnOnceAPortThatAppearsLaterAnswers) {
  sim::Board board;
  test::point(5, link.string());
  const Result r = run_process({"connect", "COM6", "--wait", "10"}, [&](pid_t) {
    std::this_thread::sleep_for(std::chrono::seconds{1});
    plug(link, board);
  });
  EXPECT_EQ(r.out, connected);
  EXPECT_EQ(r.status, 0);
}

TEST_F(Boards, WaitEndsAtItsBoundWithTheUsualFailure) {
  test::point(5, link.string());
  const auto start = Clock::now();
  const Result r = run_process({"connect", "COM6", "--wait", "1.5"});
  EXPECT_GE(Clock::now() - start, std::chrono::seconds{1}) << "it did not wait";
  EXPECT_EQ(r.out, "Подключение...\nОшибка\n");
  EXPECT_EQ(r.err, "Порт не найден: " + link.string() + "\n");
  EXPECT_EQ(r.status, 1);
}

// However long each greeting takes, the wait greets again and again, each
// time a whole greeting that ends with the end byte, and never more often
// than once a second.
TEST_F(Boards, WaitGreetsASilentBoardAboutOnceASecond) {
  sim::Board board({.silent = true});
  test::point(4, board.path());
  const double wait_s = 3.5;
  const Result r = run_process({"connect", "COM5", "--wait", "3.5"});
  EXPECT_EQ(r.out, "Подключение...\nЗапрос...\nУстройство не отвечает\n0\n");
  EXPECT_EQ(r.status, 1);
  board.settle();
  const Bytes line = board.host_values();
  ASSERT_EQ(line.size() % 3, 0u) << "not made of whole greetings";
  const std::size_t greetings = line.size() / 3;
  for (std::size_t i = 0; i < greetings; ++i)
    EXPECT_EQ(Bytes({line[3 * i], line[3 * i + 1], line[3 * i + 2]}), (Bytes{0x5A, 0x55, 0x5A}))
        << "greeting " << i;
  // The first greeting and one more while waiting, then the connect's own:
  // three however slow a greeting is, as long as it takes less than the wait.
  EXPECT_GE(greetings, 3u);
  // One a second while waiting, the first at once, then the connect's own.
  EXPECT_LE(greetings, static_cast<std::size_t>(wait_s) + 2);
}

// A port another program holds, as a terminal program left open would.
class HeldPort {
 public:
  HeldPort() {
    fd_ = ::open(board_.path().c_str(), O_RDWR | O_NOCTTY);
    if (fd_ >= 0) ::flock(fd_, LOCK_EX | LOCK_NB);
  }
  ~HeldPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  const std::string& path() const { return board_.path(); }

 private:
  sim::Board board_;
  int fd_ = -1;
};

struct AutoCase {
  const char* name;
  std::vector<int> answering;  // slots of boards that answer
  std::string err;
  int status;
  friend void PrintTo(const AutoCase& c, std::ostream* os) { *os << c.name; }
};

class Auto : public Boards, public testing::WithParamInterface<AutoCase> {};

// Beside the boards that answer, always a silent board (COM6) and a held
// port (COM7): neither is a board to use.
TEST_P(Auto, UsesTheOnePortWhereABoardAnswers) {
  const AutoCase& c = GetParam();
  sim::Board silent({.silent = true});
  test::point(5, silent.path());
  HeldPort held;
  test::point(6, held.path());
  std::vector<std::unique_ptr<sim::Board>> boards;
  for (const int slot : c.answering) {
    boards.push_back(std::make_unique<sim::Board>());
    test::point(slot, boards.back()->path());
  }
  const Result r = run_process({"connect", "auto"});
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out, c.status == 0 ? connected : "");
  for (auto& b : boards) {
    b->settle();
    // The board auto used was greeted once, the greeting that found it, and
    // the end byte closed the session.
    if (c.status == 0) {
      EXPECT_EQ(b->host_values(), (Bytes{0x5A, 0x55, 0x5A}));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cli, Auto,
    testing::Values(AutoCase{"one_board", {4}, "Плата найдена: COM5\n", 0},
                    AutoCase{"none", {}, "Плата не найдена\n", 1},
                    AutoCase{
                        "two", {4, 7}, "Найдено несколько плат: COM5, COM8; укажите порт\n", 1}),
    [](const auto& row) { return std::string(row.param.name); });

// Waits until the process has written `text` to its stdout file.
class Output {
 public:
  explicit Output(fs::path file) : file_(std::move(file)) {}
  // Waits until the file holds `text` `times` times.
  bool shows(const std::string& text, int times = 1) const {
    return test::eventually(
        [&] {
          const std::string all = slurp(file_);
          int found = 0;
          for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
            ++found;
          return found >= times;
        },
        std::chrono::seconds{20});
  }

 private:
  fs::path file_;
};

// zapis-cli started with its stdout in `out`, stopped with SIGINT by stop().
class Running {
 public:
  Running(const std::vector<std::string>& args, const fs::path& out, const fs::path& err)
      : pid_(spawn_cli(args, out, err)) {}
  ~Running() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // Ctrl-C, and the exit status.
  int stop() {
    ::kill(pid_, SIGINT);
    int st = 0;
    ::waitpid(pid_, &st, 0);
    pid_ = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }

 private:
  pid_t pid_ = -1;
};

// Board one, unplugged; a board that never answers, unplugged; board three;
// then Ctrl-C while the third is still plugged in.
TEST_F(Boards, RepeatLoadsBoardAfterBoardAndRecordsEach) {
  write_sounds();
  test::point(5, link.string());
  const fs::path out = dir / "out", err = dir / "err", record = dir / "boards.csv";
  Running cli({"upload", "COM6", "all", "--dir", dir.path().string(), "--repeat", "--wait", "1",
               "--record", record.string()},
              out, err);
  const Output shown(out), said(err);
  // An unplugged board is seen gone before the next is plugged in, as a
  // technician's hands take longer than the program's look.
  const auto unplug = [&] {
    const std::string waiting = "Ждите плату на COM6";
    const std::string before = slurp(err);
    int times = 1;
    for (auto at = before.find(waiting); at != std::string::npos; at = before.find(waiting, at + 1))
      ++times;
    fs::remove(link);
    return said.shows(waiting, times);
  };
  sim::Board first;
  plug(link, first);
  ASSERT_TRUE(shown.shows("Плата 1: ")) << slurp(out) << slurp(err);
  ASSERT_TRUE(unplug()) << slurp(err);
  sim::Board silent({.silent = true});
  plug(link, silent);
  ASSERT_TRUE(shown.shows("Плата 2: ")) << slurp(out) << slurp(err);
  ASSERT_TRUE(unplug()) << slurp(err);
  sim::Board third;
  plug(link, third);
  ASSERT_TRUE(shown.shows("Плата 3: ")) << slurp(out) << slurp(err);
  EXPECT_EQ(cli.stop(), 1) << "one board failed";

  const std::vector<std::string> lines = lines_of(slurp(out));
  std::vector<std::string> board_lines;
  for (const std::string& l : lines)
    if (l.starts_with("Плата ")) board_lines.push_back(l);
  ASSERT_EQ(board_lines.size(), 3u);
  EXPECT_TRUE(written_line(board_lines[0], 1)) << board_lines[0];
  EXPECT_EQ(board_lines[1], "Плата 2: ошибка: Устройство не отвечает");
  EXPECT_TRUE(written_line(board_lines[2], 3)) << board_lines[2];
  EXPECT_EQ(lines.back(), "Записано плат: 2, с ошибкой: 1");
  for (sim::Board* b : {&first, &third}) {
    b->settle();
    ASSERT_EQ(b->uploads().size(), 2u);
    EXPECT_EQ(b->uploads()[1].sounds, (std::vector<Bytes>{siren}));
  }

  const std::vector<std::string> rows = lines_of(slurp(record));
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], cli::record_header);
  for (const std::size_t i : {1u, 3u}) {
    const auto f = csv_fields(rows[i]);
    ASSERT_EQ(f.size(), 12u) << rows[i];
    EXPECT_TRUE(iso_time_shape(f[0])) << f[0];
    EXPECT_EQ(f[1], "COM6");
    EXPECT_EQ(f[2], link.string());
    EXPECT_EQ(f[4], "записано");
    EXPECT_EQ(f[6], "4");
    EXPECT_EQ(f[7], md5_of(ppk1));
    EXPECT_EQ(f[8], "2");
    EXPECT_EQ(f[9], md5_of(ppk2));
    EXPECT_EQ(f[10], "3");
    EXPECT_EQ(f[11], md5_of(siren));
  }
  EXPECT_EQ(first.uploads()[0].md5(0), md5_of(ppk1)) << "the board got what the row says";
  const auto failed = csv_fields(rows[2]);
  ASSERT_EQ(failed.size(), 12u);
  EXPECT_EQ(failed[4], "ошибка: Устройство не отвечает");
  EXPECT_EQ(failed[6], "");
  EXPECT_EQ(failed[7], "");
}

// A sound replaced by one the board cannot take between two boards: the
// batch ends with the file's line, the counts and exit 1, rather than wait
// for the next board only to blame it.
TEST_F(Boards, ABadFileEndsTheBatchInsteadOfFailingTheNextBoard) {
  write_sounds();
  test::point(5, link.string());
  const fs::path out = dir / "out", err = dir / "err";
  Running cli({"upload", "COM6", "messages", "--dir", dir.path().string(), "--repeat"}, out, err);
  const Output shown(out);
  sim::Board first;
  plug(link, first);
  ASSERT_TRUE(shown.shows("Плата 1: ")) << slurp(out) << slurp(err);
  test::write_file(dir / "PPK1.wav", test::wav({.bits = 16, .data = test::samples(2048)}));
  fs::remove(link);
  ASSERT_TRUE(shown.shows("Записано плат: 1, с ошибкой: 0")) << slurp(out) << slurp(err);
  EXPECT_EQ(cli.stop(), 1);
  const std::string text = slurp(out);
  EXPECT_NE(text.find("PPK1.WAV: формат 16 бит"), std::string::npos) << text;
  EXPECT_EQ(text.find("Плата 2"), std::string::npos) << text;
  EXPECT_EQ(slurp(err).find("Ждите плату"), std::string::npos) << "no next board waited for";
}

TEST_F(Boards, RepeatStoppedBetweenBoardsSaysTheCountsAndExitsZero) {
  write_sounds();
  test::point(5, link.string());
  sim::Board board;
  plug(link, board);
  const fs::path out = dir / "out", err = dir / "err";
  Running cli({"upload", "COM6", "siren", "--dir", dir.path().string(), "--repeat"}, out, err);
  ASSERT_TRUE(Output(out).shows("Плата 1: ")) << slurp(out) << slurp(err);
  EXPECT_EQ(cli.stop(), 0);
  EXPECT_EQ(lines_of(slurp(out)).back(), "Записано плат: 1, с ошибкой: 0");
  EXPECT_NE(slurp(err).find("Отключите плату и подключите следующую"), std::string::npos);
}

// Ctrl-C while the board holds back its replies to a block: that block went
// out whole and the board keeps it, so the record counts it too, and the
// row's blocks and MD5 are what the board received.
TEST_F(Boards, AStoppedUploadIsRecordedAsTheBoardReceivedIt) {
  const Bytes long_siren = test::sample_blocks(40, 3);
  test::write_file(dir / "SIREN.wav", test::board_wav(long_siren));
  sim::Board board({.block_delay = std::chrono::milliseconds{300}});
  test::point(4, board.path());
  const fs::path out = dir / "out", err = dir / "err", record = dir / "boards.csv";
  Running cli(
      {"upload", "COM5", "siren", "--dir", dir.path().string(), "--record", record.string()}, out,
      err);
  // The third block is in: the board waits before its replies, the host
  // waits for them, and the stop comes in between.
  ASSERT_TRUE(test::eventually(
      [&] {
        const auto uploads = board.uploads();
        return !uploads.empty() && !uploads[0].received.empty() && uploads[0].received[0] >= 3;
      },
      std::chrono::seconds{20}));
  EXPECT_EQ(cli.stop(), 130) << slurp(err);
  board.settle();
  const auto uploads = board.uploads();
  ASSERT_EQ(uploads.size(), 1u);
  const std::uint32_t received = uploads[0].received[0];
  ASSERT_LT(received, 40u);
  const auto rows = lines_of(slurp(record));
  ASSERT_EQ(rows.size(), 2u) << slurp(record);
  const auto f = csv_fields(rows[1]);
  ASSERT_EQ(f.size(), 12u) << rows[1];
  EXPECT_EQ(f[10], std::to_string(received)) << rows[1];
  EXPECT_EQ(f[11], uploads[0].md5(0)) << rows[1];
}

std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

TEST_F(Boards, PortsListsEverySlotThatExistsWithItsState) {
  sim::Board one, two;
  HeldPort held;
  test::point(4, one.path());
  test::point(5, two.path());
  test::point(6, held.path());
  test::point(7, (dir / "PPK1.wav").string());
  test::write_file(dir / "PPK1.wav", test::board_wav(ppk1));
  const Result r = run_process({"ports"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> lines = lines_of(r.out);
  ASSERT_GE(lines.size(), 4u) << r.out;
  // Pseudo-terminals and plain files have no adapter to describe.
  EXPECT_EQ(words_of(lines[0]), (std::vector<std::string>{"COM5", one.path(), "готов"}));
  EXPECT_EQ(words_of(lines[1]), (std::vector<std::string>{"COM6", two.path(), "готов"}));
  EXPECT_EQ(words_of(lines[2]), (std::vector<std::string>{"COM7", held.path(), "занят"}));
  EXPECT_EQ(words_of(lines[3]), (std::vector<std::string>{"COM8", (dir / "PPK1.wav").string(), "не",
                                                          "последовательный", "порт"}));
  // Devices in one column, states (the first Cyrillic letters) in the next.
  const auto state_column = [](const std::string& line) {
    return std::find_if(line.begin(), line.end(), [](char c) { return (c & 0x80) != 0; }) -
           line.begin();
  };
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(lines[i].find('/'), lines[0].find('/')) << lines[i];
    EXPECT_EQ(state_column(lines[i]), state_column(lines[0])) << lines[i];
  }
  // The machine's own adapters, which no slot names here, come after.
  for (std::size_t i = 4; i < lines.size(); ++i)
    EXPECT_TRUE(lines[i].starts_with("- ")) << lines[i];
  one.settle();
  EXPECT_TRUE(one.host_values().empty()) << "listing sends nothing";
}

// What the system says of an adapter is printed with its control
// characters shown, not obeyed: a product name cannot clear the screen or
// forge a line of the list.
TEST(PortsTable, ShowsControlCharactersFromTheSystemEscaped) {
  struct Case {
    std::string given, shown;
  };
  const Case cases[] = {
      {"FT232R USB UART", "FT232R USB UART"},
      {"Адаптер №1", "Адаптер №1"},
      {"\x1B[2J\x1B[HCOM9", "\\x1B[2J\\x1B[HCOM9"},
      {"one\nCOM7   /dev/ttyUSB9   готов", "one\\x0ACOM7   /dev/ttyUSB9   готов"},
      {"back\rspace\x7F", "back\\x0Dspace\\x7F"},
      {"c1 \xC2\x9B"
       "31m",
       "c1 \\xC2\\x9B31m"},
      {"cut \xD0", "cut \\xD0"},
      {"bad \xFF\xFE", "bad \\xFF\\xFE"},
  };
  for (const Case& c : cases) {
    serial::PortInfo usb{
        "COM5", "/dev/ttyUSB0", serial::PortError::none, {0x0403, 0x6001, "", c.given, ""}, "", ""};
    serial::PortInfo windows{"COM6", "\\\\.\\COM6", serial::PortError::none, {}, "", c.given};
    const std::string table = cli::ports_table({usb, windows});
    EXPECT_EQ(table, "COM5   /dev/ttyUSB0   готов   0403:6001 " + c.shown + "\n" +
                         "COM6   \\\\.\\COM6       готов   " + c.shown + "\n")
        << table;
  }
  serial::PortInfo serial_number{"COM5",
                                 "/dev/ttyUSB0",
                                 serial::PortError::none,
                                 {0x0403, 0x6001, "FTDI", "UART", "A5\x1B]0;x\x07"},
                                 "",
                                 ""};
  EXPECT_EQ(cli::ports_table({serial_number}),
            "COM5   /dev/ttyUSB0   готов   0403:6001 FTDI UART, серийный A5\\x1B]0;x\\x07\n");
}

// The file system refuses to let this process grow a file past `bytes`
// while it lives, as a disk that is full: writes past it fail (EFBIG).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &old_); }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
};

Result run_here(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  Result r;
  r.status = cli::run(args, {out, err});
  r.out = out.str();
  r.err = err.str();
  serial::close_port();
  return r;
}

// One upload without --repeat gets its row as well; --quiet gives one line
// a board in place of the log.
TEST_F(Boards, RecordAndQuietServeASingleUploadToo) {
  write_sounds();
  sim::Board board;
  test::point(4, board.path());
  const fs::path file = dir / "boards.csv";
  const Result r = run_here(
      {"upload", "COM5", "siren", "--dir", dir.path().string(), "--record", file.string(), "-q"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("Плата 1: записано, ") && r.out.ends_with(" с\n")) << r.out;
  EXPECT_EQ(lines_of(r.out).size(), 1u) << r.out;
  const auto rows = lines_of(slurp(file));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], cli::record_header);
  EXPECT_TRUE(rows[1].ends_with(",,,,,3," + md5_of(siren))) << rows[1];

  // Without --quiet the log is as ever, and the row is added.
  const Result logged = run_here(
      {"upload", "COM5", "siren", "--dir", dir.path().string(), "--record", file.string()});
  EXPECT_EQ(logged.out, connected + siren_lines);
  EXPECT_EQ(lines_of(slurp(file)).size(), 3u);
}

// A row the disk did not take is said at once, naming its board, and again
// at the end when it never got in; the board was loaded, but the run fails.
TEST_F(Boards, ARowThatCannotBeWrittenIsSaidWithItsBoard) {
  write_sounds();
  sim::Board board;
  test::point(4, board.path());
  const fs::path file = dir / "boards.csv";
  {
    std::string error;
    ASSERT_TRUE(cli::BoardRecord::open(file, error)) << error;
  }
  FileSizeLimit full(fs::file_size(file) + 10);
  const Result r = run_here(
      {"upload", "COM5", "siren", "--dir", dir.path().string(), "--record", file.string()});
  EXPECT_EQ(r.status, 1) << "the board got its sounds, but its row is missing";
  EXPECT_NE(r.err.find("Плата 1 (COM5): строка не записана в файл " + file.string()),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("(файл слишком велик)"), std::string::npos) << "the reason, in Russian";
  EXPECT_NE(r.err.find("Не записаны в файл строки плат: 1 (COM5): " + file.string()),
            std::string::npos)
      << r.err;
  EXPECT_EQ(lines_of(slurp(file)), std::vector<std::string>{std::string(cli::record_header)});
}

// On a disk that is full, one board and a batch alike: each row not written
// is named with its board and port as it fails, the end of the run names
// them again and says the boards' evidence is missing, and the run fails
// though every board got its sounds.
TEST_F(Boards, RowsOnAFullDiskAreNamedAndFailTheRun) {
  write_sounds();
  const test::SmallDisk disk(dir / "disk");
  if (!disk.mounted()) GTEST_SKIP() << "mounting a file system of its own needs root";
  const fs::path file = dir / "disk" / "boards.csv";
  const std::string before = test::page_of_record(file, cli::record_header);
  disk.fill();
  const std::string f = file.string();

  sim::Board one;
  test::point(4, one.path());
  const Result single =
      run_process({"upload", "COM5", "siren", "--dir", dir.path().string(), "--record", f});
  EXPECT_EQ(single.status, 1) << single.err;
  EXPECT_EQ(single.err, "Плата 1 (COM5): строка не записана в файл " + f +
                            " (на диске нет места)\n"
                            "Не записаны в файл строки плат: 1 (COM5): " +
                            f +
                            "\n"
                            "Звуки в платы записаны, но строк о них в файле нет: " +
                            f + "\n");
  one.settle();
  ASSERT_EQ(one.uploads().size(), 1u);
  EXPECT_EQ(one.uploads()[0].sounds, (std::vector<Bytes>{siren}));

  test::point(5, link.string());
  const fs::path out = dir / "out", err = dir / "err";
  Running cli({"upload", "COM6", "siren", "--dir", dir.path().string(), "--repeat", "--record", f},
              out, err);
  const Output shown(out);
  sim::Board next;
  plug(link, next);
  ASSERT_TRUE(shown.shows("Плата 1: ")) << slurp(out) << slurp(err);
  ASSERT_TRUE(
      test::eventually([&] { return slurp(err).find("Отключите плату") != std::string::npos; },
                       std::chrono::seconds{20}));
  EXPECT_EQ(cli.stop(), 1);
  const std::vector<std::string> said = lines_of(slurp(err));
  const std::vector<std::string> expected = {
      "Плата 1 (COM6): строка не записана в файл " + f +
          " (на диске нет места); она будет записана со строкой следующей платы",
      "Отключите плату и подключите следующую", "Не записаны в файл строки плат: 1 (COM6): " + f,
      "Звуки в платы записаны, но строк о них в файле нет: " + f};
  ASSERT_GE(said.size(), expected.size()) << slurp(err);
  EXPECT_EQ(std::vector<std::string>(said.end() - static_cast<std::ptrdiff_t>(expected.size()),
                                     said.end()),
            expected)
      << slurp(err);
  EXPECT_EQ(slurp(file), before) << "nothing of a row in the file";
}

// A record that is no regular file is refused before a byte goes to any
// board, and refusing it never waits: a FIFO nobody reads, a terminal (here
// another board's), a device, a folder.
struct NotARecord {
  const char* name;
  const char* reason;
  friend void PrintTo(const NotARecord& c, std::ostream* os) { *os << c.name; }
};

class RecordRefused : public Boards, public testing::WithParamInterface<NotARecord> {};

TEST_P(RecordRefused, BeforeAnyBoardHearsAByte) {
  write_sounds();
  sim::Board board, other;
  test::point(4, board.path());
  const std::string name = GetParam().name;
  fs::path target = dir / name;
  if (name == "fifo") {
    ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
  }
  if (name == "terminal") target = other.path();
  if (name == "device") target = "/dev/null";
  if (name == "folder") fs::create_directory(target);
  for (const char* ports : {"COM5", "COM5,COM6", "auto"}) {
    SCOPED_TRACE(ports);
    bool ended = false;
    const Result r = run_process(
        {"upload", ports, "siren", "--dir", dir.path().string(), "--record", target.string()},
        [&](pid_t pid) {
          // A run that waits on its record is ended here, so that it fails
          // the test instead of holding it up.
          ended = test::eventually(
              [&] {
                siginfo_t info{};
                return ::waitid(P_PID, static_cast<id_t>(pid), &info,
                                WEXITED | WNOHANG | WNOWAIT) == 0 &&
                       info.si_pid == pid;
              },
              std::chrono::seconds{10});
          if (!ended) ::kill(pid, SIGKILL);
        });
    ASSERT_TRUE(ended) << "the run waited on its record";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "Не удалось открыть файл: " + target.string() + " (" + GetParam().reason + ")\n");
    EXPECT_EQ(r.out, "");
  }
  board.settle();
  other.settle();
  EXPECT_TRUE(board.host_values().empty()) << "a byte went to the board";
  EXPECT_TRUE(other.host_values().empty()) << "a byte went to the terminal";
}

INSTANTIATE_TEST_SUITE_P(NotRegular, RecordRefused,
                         testing::Values(NotARecord{"fifo", "не обычный файл"},
                                         NotARecord{"terminal", "не обычный файл"},
                                         NotARecord{"device", "не обычный файл"},
                                         NotARecord{"folder", "это папка"}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(BoardRecord, FieldsAreQuotedOnlyWhereCsvNeedsIt) {
  const std::pair<const char*, const char*> cases[] = {
      {"COM5", "COM5"},
      {"ошибка: Устройство не отвечает", "ошибка: Устройство не отвечает"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"", ""}};
  for (const auto& [field, written] : cases) EXPECT_EQ(cli::csv_field(field), written) << field;
}

// What comes from outside (an adapter's serial number, a device path, a
// port's name, a reason) is shown by a spreadsheet as text: no formula, no
// escape sequence reaches the technician who opens the record.
TEST(BoardRecord, FieldsFromOutsideAreWrittenAsText) {
  const std::pair<const char*, const char*> cases[] = {
      {"A50285BI", "A50285BI"},
      {"/dev/ttyUSB0", "/dev/ttyUSB0"},
      {"серийный", "серийный"},
      {"=1+2", "'=1+2"},
      {"@SUM(A1:A9)", "'@SUM(A1:A9)"},
      {"+HYPERLINK(\"http://x\",\"y\")", "\"'+HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
      {"-2", "'-2"},
      {"\tA5", "'\\x09A5"},
      {"\r=1", "'\\x0D=1"},
      {"A5\x1b[31mBI", "A5\\x1B[31mBI"},
      {"two\nlines", "two\\x0Alines"},
      {"a,b", "\"a,b\""},
      {"A=1", "A=1"},
      {"", ""}};
  for (const auto& [field, written] : cases) EXPECT_EQ(cli::csv_text(field), written) << field;
}

// Sets the local zone for a test and puts the one before back.
class LocalZone {
 public:
  explicit LocalZone(const char* zone) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    if (old) saved_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~LocalZone() {
    if (had_)
      ::setenv("TZ", saved_.c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  bool had_ = false;
  std::string saved_;
};

// The file as the operator opens it, every byte spelled out: the header,
// and a row whose adapter claims a formula for its serial number and whose
// counts stay numbers.
TEST(BoardRecord, TheHeaderAndARowAreAsTheOperatorOpensThem) {
  const LocalZone utc("UTC0");
  test::TempDir dir;
  const fs::path file = dir / "boards.csv";
  std::string error;
  auto record = cli::BoardRecord::open(file, error);
  ASSERT_TRUE(record) << error;
  const cli::BoardRow row{std::chrono::system_clock::from_time_t(1797415200),
                          "COM5",
                          "/dev/ttyUSB0",
                          "=1+2",
                          "записано",
                          92.04,
                          {{"PPK1.WAV", 4, "0123456789abcdef0123456789abcdef"},
                           {"PPK2.WAV", 2, "fedcba9876543210fedcba9876543210"},
                           {"SIREN.WAV", 3, "00112233445566778899aabbccddeeff"}}};
  ASSERT_TRUE(record->append(row));
  EXPECT_EQ(slurp(file),
            "время,порт,устройство,серийный номер USB,результат,секунды,PPK1 блоков,PPK1 MD5,"
            "PPK2 блоков,PPK2 MD5,SIREN блоков,SIREN MD5\n"
            "2026-12-16T10:00:00+00:00,COM5,/dev/ttyUSB0,'=1+2,записано,92.0,"
            "4,0123456789abcdef0123456789abcdef,2,fedcba9876543210fedcba9876543210,"
            "3,00112233445566778899aabbccddeeff\n");
}

TEST(BoardRecord, TimeIsLocalWithItsOffset) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  // 2026-12-16 10:00:00 UTC.
  const auto t = std::chrono::system_clock::from_time_t(1797415200);
  const std::pair<const char*, const char*> zones[] = {{"UTC0", "2026-12-16T10:00:00+00:00"},
                                                       {"MSK-3", "2026-12-16T13:00:00+03:00"},
                                                       {"NST3:30", "2026-12-16T06:30:00-03:30"}};
  for (const auto& [zone, text] : zones) {
    ::setenv("TZ", zone, 1);
    ::tzset();
    EXPECT_EQ(cli::iso_local_time(t), text) << zone;
  }
  if (old)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

TEST(BoardRecord, AFileIsGivenItsHeaderOnceAndEveryRowAtOnce) {
  test::TempDir dir;
  const fs::path file = dir / "boards.csv";
  cli::BoardRow row{
      std::chrono::system_clock::now(), "COM5", "/dev/ttyUSB0", "A50285BI", "записано", 92.04,
      {{"SIREN.WAV", 3, "abc"}}};
  for (int run = 0; run < 2; ++run) {
    std::string error;
    auto record = cli::BoardRecord::open(file, error);
    ASSERT_TRUE(record) << error;
    ASSERT_TRUE(record->append(row));
    // On disk before the record is closed: a crash loses nothing written.
    EXPECT_EQ(lines_of(slurp(file)).size(), static_cast<std::size_t>(run) + 2);
  }
  const auto rows = lines_of(slurp(file));
  EXPECT_EQ(rows[0], cli::record_header);
  EXPECT_EQ(rows[1].substr(rows[1].find(",COM5")),
            ",COM5,/dev/ttyUSB0,A50285BI,записано,92.0,,,,,3,abc");
  EXPECT_EQ(rows[2], rows[1]);

  std::string error;
  EXPECT_FALSE(cli::BoardRecord::open(dir / "no-such-folder" / "boards.csv", error));
  EXPECT_FALSE(error.empty());
}

cli::BoardRow row_of(const std::string& serial_number) {
  return {std::chrono::system_clock::now(), "COM5", "/dev/ttyUSB0", serial_number, "записано", 3.5,
          {{"SIREN.WAV", 3, "abc"}}};
}

// A row that does not fit leaves no part of itself; once there is room
// again it goes in whole, before the next row.
TEST(BoardRecord, ARowIsWrittenWholeOrNotAtAllAndGoesWithTheNext) {
  test::TempDir dir;
  const fs::path file = dir / "boards.csv";
  std::string error;
  auto record = cli::BoardRecord::open(file, error);
  ASSERT_TRUE(record) << error;
  const auto first = row_of("FIRST"), second = row_of("SECOND"), third = row_of("THIRD");
  ASSERT_TRUE(record->append(first));
  const std::string before = slurp(file);
  {
    FileSizeLimit full(before.size() + 20);
    std::string reason;
    EXPECT_FALSE(record->append(second, reason));
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(record->rows_waiting(), 1u);
    EXPECT_EQ(slurp(file), before) << "no fragment of the row";
  }
  ASSERT_TRUE(record->append(third));
  EXPECT_EQ(record->rows_waiting(), 0u);
  EXPECT_EQ(lines_of(slurp(file)),
            (std::vector<std::string>{std::string(cli::record_header), cli::csv_row(first),
                                      cli::csv_row(second), cli::csv_row(third)}));
}

// While one run holds the record, a second is refused it, so no header is
// written twice; once the first has closed it, it may be opened again.
TEST(BoardRecord, IsHeldByOneRunAtATime) {
  test::TempDir dir;
  const fs::path file = dir / "boards.csv";
  std::string error;
  {
    auto first = cli::BoardRecord::open(file, error);
    ASSERT_TRUE(first) << error;
    EXPECT_FALSE(cli::BoardRecord::open(file, error));
    EXPECT_EQ(error, "его пишет другой запуск zapis-cli");
    ASSERT_TRUE(first->append(row_of("A")));
  }
  auto again = cli::BoardRecord::open(file, error);
  ASSERT_TRUE(again) << error;
  ASSERT_TRUE(again->append(row_of("B")));
  const auto rows = lines_of(slurp(file));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(std::count(rows.begin(), rows.end(), std::string(cli::record_header)), 1);
}

// Which way an upload goes is read from its command line once: the ports
// as written, --repeat, and whether it is a parent's child.
struct PlanCase {
  const char* name;
  const char* port;
  bool repeat;
  bool worker;
  cli::UploadPlan::Way way;
  const char* ports;      // the names of the ports planned, a space between two
  const char* port_name;  // the one port's, for all but several at once
  bool find;              // for several at once
  friend void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }
};

class Plans : public testing::TestWithParam<PlanCase> {};

TEST_P(Plans, TakeTheWayTheCommandLineAsks) {
  const PlanCase& c = GetParam();
  const cli::UploadPlan plan = cli::plan_upload(
      {.command = "upload", .port = c.port, .kind = "all", .repeat = c.repeat, .worker = c.worker});
  EXPECT_EQ(plan.way, c.way);
  std::string names;
  for (const cli::Port& p : plan.ports) names += (names.empty() ? "" : " ") + p.name;
  EXPECT_EQ(names, c.ports);
  if (c.way == cli::UploadPlan::Way::several) {
    EXPECT_EQ(plan.find, c.find);
  } else {
    EXPECT_EQ(plan.port_name(), c.port_name);
  }
}

using Way = cli::UploadPlan::Way;
INSTANTIATE_TEST_SUITE_P(
    Upload, Plans,
    testing::Values(
        PlanCase{"one_port", "com5", false, false, Way::one_board, "COM5", "COM5"},
        PlanCase{"one_port_with_a_comma", " COM5, ", false, false, Way::one_board, "COM5", "COM5"},
        PlanCase{"no_port_in_the_list", ",", false, false, Way::one_board, ",", ","},
        PlanCase{"auto", "auto", false, false, Way::one_board, "", "auto"},
        PlanCase{"auto_with_a_comma", " auto,", false, false, Way::one_board, "", "auto"},
        PlanCase{"one_port_again_and_again", "COM5", true, false, Way::batch, "COM5", "COM5"},
        PlanCase{"two_ports", "COM5, COM6", false, false, Way::several, "COM5 COM6", "", false},
        PlanCase{"two_ports_again_and_again", "COM5,COM6,", true, false, Way::several, "COM5 COM6",
                 "", true},
        PlanCase{"auto_again_and_again", "auto", true, false, Way::several, "", "", true},
        PlanCase{"child_on_a_device_with_a_comma", "/dev/serial/a,b", false, true, Way::worker,
                 "/dev/serial/a,b", "/dev/serial/a,b"}),
    [](const auto& row) { return std::string(row.param.name); });

// KIND names the uploads in the order they go, and a child's command line
// spells its parent's uploads with the word its parent was given.
TEST(Plans, KindsAreTheUploadsInTheirOrderAndTheChildSpellsThemAlike) {
  using protocol::UploadKind;
  const std::pair<std::string, std::vector<UploadKind>> kinds[] = {
      {"messages", {UploadKind::messages}},
      {"siren", {UploadKind::siren}},
      {"all", {UploadKind::messages, UploadKind::siren}}};
  for (const auto& [word, uploads] : kinds) {
    SCOPED_TRACE(word);
    const cli::UploadPlan plan =
        cli::plan_upload({.command = "upload", .port = "COM5,COM6", .kind = word});
    EXPECT_EQ(plan.kinds, uploads);
    const std::vector<std::string> child =
        cli::worker_args({.device = "/dev/ttyUSB0", .kinds = plan.kinds});
    ASSERT_GE(child.size(), 3u);
    EXPECT_EQ(child[2], word);
  }
}

TEST(Md5, DigestsWhatWasGivenSoFar) {
  cli::Md5 md5;
  EXPECT_EQ(md5.hex(), "d41d8cd98f00b204e9800998ecf8427e");
  const std::string a = "a", bc = "bc";
  md5.update({reinterpret_cast<const std::uint8_t*>(a.data()), a.size()});
  md5.update({reinterpret_cast<const std::uint8_t*>(bc.data()), bc.size()});
  EXPECT_EQ(md5.hex(), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(md5.hex(), "900150983cd24fb0d6963f7d28e17f72") << "asking does not end it";
}

TEST(Elapsed, ReadsAsMinutesAndSeconds) {
  EXPECT_EQ(cli::elapsed_text(std::chrono::duration<double>(92.4)), "1:32");
  EXPECT_EQ(cli::elapsed_text(std::chrono::duration<double>(0.2)), "0:00");
  EXPECT_EQ(cli::elapsed_text(std::chrono::duration<double>(3725)), "1:02:05");
}

}  // namespace
}  // namespace zapis
