// zapis-cli loading several boards at once, as a process against simulated
// boards: each board gets exactly its sounds, each is greeted once, each has
// its own log lines, result line and record row, and Ctrl-C stops them all.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>

#include "cli/progress.h"
#include "cli/upload/record.h"
#include "cli_run.h"
#include "sim/board.h"
#include "support.h"
#include "terminal.h"

namespace zapis {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using test::csv_fields;
using test::lines_of;
using test::md5_of;

std::vector<std::string> starting_with(const std::vector<std::string>& lines,
                                       const std::string& start) {
  std::vector<std::string> found;
  for (const std::string& l : lines)
    if (l.starts_with(start)) found.push_back(l);
  return found;
}

// Every byte a board got before its first upload command: its greetings.
Bytes before_upload(const Bytes& line) {
  const auto command =
      std::find_if(line.begin(), line.end(), [](std::uint8_t b) { return b == 0x60 || b == 0x70; });
  return Bytes(line.begin(), command);
}

const std::string pair_and_siren =
    "Подключение...\nЗапрос...\nПодключено\nОткрываю PPK1.WAV\nОткрываю PPK2.WAV\nФайл "
    "открыт\nСоединение с утройством ...\nСоединено\nЗапись PPK1.WAV\nЗаписан\nЗаписываю "
    "PPK2.WAV\nЗаписано\nОткрытие SIREN.WAV\nСоединение с устройством ...\nСоединение "
    "установлено\nЗапись ...\nЗаписано\n";

class SeveralBoards : public testing::Test {
 protected:
  void SetUp() override {
    test::isolate_slots();
    test::write_file(dir / "PPK1.wav", test::board_wav(ppk1));
    test::write_file(dir / "PPK2.wav", test::board_wav(ppk2));
    test::write_file(dir / "SIREN.wav", test::board_wav(siren));
  }

  // The log lines the run printed for `port`, without the port's name.
  static std::string log_of(const std::string& out, const std::string& port) {
    std::string log;
    for (const std::string& l : lines_of(out))
      if (l.starts_with(port + ": ")) log += l.substr(port.size() + 2) + "\n";
    return log;
  }

  void expect_loaded(sim::Board& board) {
    board.settle();
    const auto uploads = board.uploads();
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_EQ(uploads[0].sounds, (std::vector<Bytes>{ppk1, ppk2}));
    EXPECT_EQ(uploads[1].sounds, (std::vector<Bytes>{siren}));
    EXPECT_EQ(before_upload(board.host_values()), (Bytes{0x5A, 0x55})) << "one greeting";
    EXPECT_EQ(board.host_values().back(), 0x5A) << "the session's end byte";
  }

  const Bytes ppk1 = test::sample_blocks(5, 11);
  const Bytes ppk2 = test::sample_blocks(3, 12);
  const Bytes siren = test::sample_blocks(4, 13);
  test::TempDir dir;
};

// Three boards named on the command line, one of which answers no second
// greeting: each is loaded whole, and each has its log, line and row.
TEST_F(SeveralBoards, ListedPortsAreAllLoadedWithTheirOwnLogLineAndRecordRow) {
  sim::Board a, b({.one_greeting = true}), c;
  test::point(4, a.path());
  test::point(5, b.path());
  test::point(11, c.path());
  const fs::path record = dir / "boards.csv";
  const Result r = run_process({"upload", "COM5,COM6,COM12", "all", "--dir", dir.path().string(),
                                "--record", record.string()});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  for (sim::Board* board : {&a, &b, &c}) expect_loaded(*board);
  for (const char* port : {"COM5", "COM6", "COM12"})
    EXPECT_EQ(log_of(r.out, port), pair_and_siren) << port;
  const auto lines = lines_of(r.out);
  const auto results = starting_with(lines, "Плата ");
  ASSERT_EQ(results.size(), 3u) << r.out;
  for (const char* port : {"(COM5)", "(COM6)", "(COM12)"})
    EXPECT_EQ(std::count_if(results.begin(), results.end(),
                            [&](const std::string& l) {
                              return l.find(": записано за ") != std::string::npos &&
                                     l.ends_with(port);
                            }),
              1)
        << port << "\n"
        << r.out;
  EXPECT_EQ(lines.back(), "Записано плат: 3, с ошибкой: 0");

  const auto rows = lines_of(slurp(record));
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], cli::record_header);
  std::vector<std::string> ports;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const auto f = csv_fields(rows[i]);
    ASSERT_EQ(f.size(), 12u) << rows[i];
    ports.push_back(f[1]);
    EXPECT_EQ(f[4], "записано");
    EXPECT_EQ(f[6], "5");
    EXPECT_EQ(f[7], md5_of(ppk1));
    EXPECT_EQ(f[8], "3");
    EXPECT_EQ(f[9], md5_of(ppk2));
    EXPECT_EQ(f[10], "4");
    EXPECT_EQ(f[11], md5_of(siren));
  }
  std::sort(ports.begin(), ports.end());
  EXPECT_EQ(ports, (std::vector<std::string>{"COM12", "COM5", "COM6"}));
}

// -q with several boards: each board's result line and the summary, no log
// line of any board, as -q gives for one board.
TEST_F(SeveralBoards, QuietPrintsOnlyTheResultLinesAndTheSummary) {
  sim::Board a, b;
  test::point(4, a.path());
  test::point(5, b.path());
  const Result r = run_process({"upload", "COM5,COM6", "all", "--dir", dir.path().string(), "-q"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  for (sim::Board* board : {&a, &b}) expect_loaded(*board);
  const auto lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  for (std::size_t i = 0; i < 2; ++i)
    EXPECT_TRUE(lines[i].starts_with("Плата ") &&
                lines[i].find(": записано за ") != std::string::npos)
        << lines[i];
  EXPECT_EQ(lines.back(), "Записано плат: 2, с ошибкой: 0");
}

TEST_F(SeveralBoards, OneBoardFailingFailsTheRunButNotTheOthers) {
  sim::Board good, silent({.silent = true});
  test::point(4, good.path());
  test::point(5, silent.path());
  const Result r = run_process({"upload", "COM5,COM6", "siren", "--dir", dir.path().string()});
  EXPECT_EQ(r.status, 1);
  good.settle();
  ASSERT_EQ(good.uploads().size(), 1u);
  EXPECT_EQ(good.uploads()[0].sounds, (std::vector<Bytes>{siren}));
  const auto results = starting_with(lines_of(r.out), "Плата ");
  ASSERT_EQ(results.size(), 2u) << r.out;
  EXPECT_EQ(
      std::count(results.begin(), results.end(), "Плата 2: ошибка: Устройство не отвечает") +
          std::count(results.begin(), results.end(), "Плата 1: ошибка: Устройство не отвечает"),
      1)
      << r.out;
  EXPECT_EQ(lines_of(r.out).back(), "Записано плат: 1, с ошибкой: 1");
  EXPECT_EQ(log_of(r.out, "COM6"), "Подключение...\nЗапрос...\nУстройство не отвечает\n0\n");
}

// Several boards at once on a full disk: each row not written is named with
// its board and port as it fails, listed again at the end with the line
// that says the evidence is missing, and the run fails though both boards
// were loaded.
TEST_F(SeveralBoards, RowsOnAFullDiskAreNamedAndFailTheRun) {
  const test::SmallDisk disk(dir / "disk");
  if (!disk.mounted()) GTEST_SKIP() << "mounting a file system of its own needs root";
  const fs::path record = dir / "disk" / "boards.csv";
  const std::string before = test::page_of_record(record, cli::record_header);
  disk.fill();
  const std::string f = record.string();
  sim::Board a, b;
  test::point(4, a.path());
  test::point(5, b.path());
  const Result r =
      run_process({"upload", "COM5,COM6", "siren", "--dir", dir.path().string(), "--record", f});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  for (sim::Board* board : {&a, &b}) {
    board->settle();
    ASSERT_EQ(board->uploads().size(), 1u);
    EXPECT_EQ(board->uploads()[0].sounds, (std::vector<Bytes>{siren}));
  }
  const auto said = lines_of(r.err);
  for (const char* board : {"Плата 1 (COM5)", "Плата 2 (COM6)"})
    EXPECT_EQ(std::count_if(said.begin(), said.end(),
                            [&](const std::string& l) {
                              return l.starts_with(std::string(board) +
                                                   ": строка не записана в файл " + f +
                                                   " (на диске нет места)");
                            }),
              1)
        << board << "\n"
        << r.err;
  ASSERT_GE(said.size(), 2u);
  EXPECT_EQ(said[said.size() - 2], "Не записаны в файл строки плат: 1 (COM5), 2 (COM6): " + f);
  EXPECT_EQ(said.back(), "Звуки в платы записаны, но строк о них в файле нет: " + f);
  EXPECT_EQ(lines_of(r.out).back(), "Записано плат: 2, с ошибкой: 0");
  EXPECT_EQ(slurp(record), before) << "nothing of a row in the file";
}

// A list of ports as a person types it: spaces around the commas and a
// comma at the end name no other ports than the ones written, whether by
// their slots' names or by their devices' paths.
struct PortList {
  const char* name;
  const char* argument;  // A and B stand for the two boards' ports
  bool paths;            // A and B as the devices' paths, else as COM5 and COM6
  std::size_t boards;    // A and, with two, B
  friend void PrintTo(const PortList& c, std::ostream* os) { *os << c.name; }
};

class PortLists : public SeveralBoards, public testing::WithParamInterface<PortList> {};

TEST_P(PortLists, NameTheBoardsWritten) {
  sim::Board a, b;
  test::point(4, a.path());
  test::point(5, b.path());
  std::string argument = GetParam().argument;
  for (const auto& [mark, port] : {std::pair{'A', GetParam().paths ? a.path() : "COM5"},
                                   std::pair{'B', GetParam().paths ? b.path() : "COM6"}})
    for (auto at = argument.find(mark); at != std::string::npos; at = argument.find(mark))
      argument.replace(at, 1, port);
  const Result r = run_process({"upload", argument, "siren", "--dir", dir.path().string()});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<sim::Board*> boards{&a, &b};
  for (std::size_t i = 0; i < boards.size(); ++i) {
    boards[i]->settle();
    EXPECT_EQ(boards[i]->uploads().size(), i < GetParam().boards ? 1u : 0u) << "board " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Written, PortLists,
                         testing::Values(PortList{"spaces_after_commas", "A, B", false, 2},
                                         PortList{"spaces_around", " A , B ", false, 2},
                                         PortList{"trailing_comma", "A,B,", false, 2},
                                         PortList{"one_with_a_comma", "A,", false, 1},
                                         PortList{"one_with_spaces", " A , ", false, 1},
                                         PortList{"paths_after_commas", "A, B", true, 2},
                                         PortList{"paths_around", "A , B,", true, 2},
                                         PortList{"one_path_with_a_comma", "A,", true, 1}),
                         [](const auto& row) { return std::string(row.param.name); });

// --trace reaches every board's child: each line's bytes are printed under its
// own port's name, from the greeting to the session's end byte.
TEST_F(SeveralBoards, TraceShowsEachBoardsOwnLine) {
  sim::Board a, b;
  test::point(4, a.path());
  test::point(5, b.path());
  const Result r =
      run_process({"upload", "COM5,COM6", "siren", "--dir", dir.path().string(), "--trace"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  for (const char* port : {"COM5", "COM6"}) {
    SCOPED_TRACE(port);
    std::vector<std::string> traced;
    for (const std::string& l : lines_of(r.err))
      if (l.starts_with(std::string(port) + ": +")) traced.push_back(l);
    ASSERT_FALSE(traced.empty()) << r.err;
    EXPECT_NE(traced.front().find("> 5A"), std::string::npos) << traced.front();
    EXPECT_NE(traced.back().find("> 5A"), std::string::npos) << traced.back();
    EXPECT_EQ(std::count_if(traced.begin(), traced.end(),
                            [](const std::string& l) {
                              return l.find("> block, 512 bytes") != std::string::npos;
                            }),
              4);
  }
  for (sim::Board* board : {&a, &b}) {
    board->settle();
    ASSERT_EQ(board->uploads().size(), 1u);
    EXPECT_EQ(board->uploads()[0].sounds, (std::vector<Bytes>{siren}));
  }
}

// With --wait each named port waits for its own board; the one greeting
// that finds it is the connect's.
TEST_F(SeveralBoards, ListedPortsWaitEachForItsBoard) {
  sim::Board here({.one_greeting = true}), later({.one_greeting = true});
  const fs::path link = dir / "later";
  test::point(4, here.path());
  test::point(5, link.string());
  const Result r = run_process(
      {"upload", "COM5,COM6", "siren", "--dir", dir.path().string(), "--wait", "20"}, [&](pid_t) {
        // Plugged in once the first board is done.
        test::eventually([&] { return here.blocks_done() == 4; }, std::chrono::seconds{20});
        fs::create_symlink(later.path(), link);
      });
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  for (sim::Board* board : {&here, &later}) {
    board->settle();
    ASSERT_EQ(board->uploads().size(), 1u);
    EXPECT_EQ(board->uploads()[0].sounds, (std::vector<Bytes>{siren}));
    EXPECT_EQ(before_upload(board->host_values()), (Bytes{0x5A, 0x55}));
  }
}

// auto greets every port at once and loads every board that answered,
// handing each its port without a second greeting; a silent board and a
// port another program holds are left alone.
TEST_F(SeveralBoards, AutoLoadsEveryBoardItFindsEachGreetedOnce) {
  sim::Board first({.one_greeting = true}), last({.one_greeting = true});
  sim::Board silent({.silent = true});
  sim::Board held_board;
  const int holder = ::open(held_board.path().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  test::point(4, first.path());
  test::point(5, silent.path());
  test::point(6, held_board.path());
  test::point(19, last.path());
  const Result r = run_process({"upload", "auto", "all", "--dir", dir.path().string()});
  ::close(holder);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  expect_loaded(first);
  expect_loaded(last);
  EXPECT_EQ(log_of(r.out, "COM5"), pair_and_siren);
  EXPECT_EQ(log_of(r.out, "COM20"), pair_and_siren);
  silent.settle();
  EXPECT_EQ(silent.host_values(), (Bytes{0x5A, 0x55, 0x5A}));
  held_board.settle();
  EXPECT_TRUE(held_board.host_values().empty());
  EXPECT_EQ(lines_of(r.out).back(), "Записано плат: 2, с ошибкой: 0");
}

// A single board found by auto or --wait is loaded on the greeting that
// found it.
TEST_F(SeveralBoards, TheGreetingThatFindsABoardIsTheConnects) {
  for (const bool use_auto : {true, false}) {
    SCOPED_TRACE(use_auto ? "auto" : "--wait");
    sim::Board board({.one_greeting = true});
    test::point(7, board.path());
    const Result r = run_process({"upload", use_auto ? "auto" : "COM8", "siren", "--dir",
                                  dir.path().string(), "--wait", "5"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    board.settle();
    ASSERT_EQ(board.uploads().size(), 1u);
    EXPECT_EQ(board.uploads()[0].sounds, (std::vector<Bytes>{siren}));
    EXPECT_EQ(before_upload(board.host_values()), (Bytes{0x5A, 0x55}));
  }
}

std::string utf8_of(const std::u32string& text) {
  std::string s;
  for (const char32_t c : text) {
    if (c < 0x80) {
      s += static_cast<char>(c);
    } else if (c < 0x800) {
      s += static_cast<char>(0xC0 | c >> 6);
      s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      s += static_cast<char>(0xE0 | c >> 12);
      s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      s += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return s;
}

std::string joined(const std::vector<std::u32string>& rows) {
  std::string s;
  for (const std::u32string& r : rows) s += utf8_of(r) + "\n";
  return s;
}

// `line` starts with a port's name, "COM" and digits, then `then`.
bool port_then(const std::string& line, const std::string& then) {
  if (!line.starts_with("COM")) return false;
  const auto digits = line.find_first_not_of("0123456789", 3);
  return digits != 3 && digits != std::string::npos && line.compare(digits, then.size(), then) == 0;
}

using State = cli::BoardProgress::State;

struct LinesCase {
  const char* name;
  std::vector<cli::BoardProgress> boards;
  int rows, columns;
  std::vector<std::string> lines;
  friend void PrintTo(const LinesCase& c, std::ostream* os) { *os << c.name; }
};

// `n` boards COM5, COM6... all in `state`.
std::vector<cli::BoardProgress> boards_in(std::size_t n, State state, int first = 5) {
  std::vector<cli::BoardProgress> boards;
  for (std::size_t i = 0; i < n; ++i)
    boards.push_back({.port = "COM" + std::to_string(first + static_cast<int>(i)),
                      .state = state,
                      .sent = state == State::writing ? 8u : 0u,
                      .total = state == State::writing ? 16u : 0u});
  return boards;
}

std::vector<cli::BoardProgress> operator+(std::vector<cli::BoardProgress> a,
                                          const std::vector<cli::BoardProgress>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<std::string> connecting(int from, int to) {
  std::vector<std::string> lines;
  for (int p = from; p <= to; ++p) lines.push_back("COM" + std::to_string(p) + " подключение…");
  return lines;
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class SeveralProgressLines : public testing::TestWithParam<LinesCase> {};

// A line a running board while they fit, a connecting board in words; more
// than fit: the first of them and one line for the rest, its words agreeing
// with their numbers.
TEST_P(SeveralProgressLines, DrawWhatFitsAndOneLineForTheRest) {
  const LinesCase& c = GetParam();
  const auto lines = cli::several_progress_lines(c.boards, c.rows, c.columns);
  EXPECT_EQ(lines, c.lines);
  for (const std::string& l : lines)
    EXPECT_LT(static_cast<int>(
                  std::count_if(l.begin(), l.end(), [](char ch) { return (ch & 0xC0) != 0x80; })),
              c.columns > 0 ? c.columns : 80)
        << l;
}

INSTANTIATE_TEST_SUITE_P(
    Boards, SeveralProgressLines,
    testing::Values(
        LinesCase{"connecting_and_writing",
                  boards_in(1, State::connecting) + boards_in(2, State::writing, 6),
                  10,
                  80,
                  {"COM5 подключение…", "COM6 [###############...............]  50%  8/16 блоков",
                   "COM7 [###############...............]  50%  8/16 блоков"}},
        LinesCase{"sixty_columns",
                  boards_in(1, State::writing) + boards_in(1, State::connecting, 6),
                  10,
                  60,
                  {"COM5 [###############...............]  50%  8/16 блоков", "COM6 подключение…"}},
        LinesCase{"a_port_with_a_long_path",
                  {{.port = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
                    .state = State::writing,
                    .sent = 8,
                    .total = 16}},
                  10,
                  60,
                  {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-po"}},
        LinesCase{"done_boards_drawn_no_more_while_the_rest_fit",
                  boards_in(2, State::written) + boards_in(1, State::failed, 7) +
                      boards_in(3, State::connecting, 8),
                  10, 80, connecting(8, 10)},
        LinesCase{"exactly_as_many_as_fit", boards_in(8, State::connecting), 10, 80,
                  connecting(5, 12)},
        LinesCase{"one_more_than_fits", boards_in(9, State::connecting), 10, 80,
                  connecting(5, 11) + std::vector<std::string>{"и ещё 2 платы: 2 идут"}},
        LinesCase{"sixteen_in_ten_rows",
                  boards_in(4, State::written) + boards_in(12, State::connecting, 9), 10, 80,
                  connecting(9, 15) + std::vector<std::string>{"и ещё 9 плат: 4 записаны, 5 идут"}},
        LinesCase{"one_written_one_failed",
                  boards_in(1, State::written) + boards_in(1, State::failed, 6) +
                      boards_in(19, State::connecting, 7),
                  10, 80,
                  connecting(7, 13) +
                      std::vector<std::string>{"и ещё 14 плат: 1 записана, 1 с ошибкой, 12 идут"}},
        LinesCase{
            "twenty_one_of_them",
            boards_in(21, State::written) + boards_in(28, State::connecting, 30), 10, 80,
            connecting(30, 36) + std::vector<std::string>{"и ещё 42 платы: 21 записана, 21 идёт"}},
        LinesCase{"rows_unknown_taken_as_24", boards_in(23, State::connecting), 0, 0,
                  connecting(5, 25) + std::vector<std::string>{"и ещё 2 платы: 2 идут"}},
        LinesCase{"a_terminal_of_three_rows",
                  boards_in(3, State::connecting),
                  3,
                  80,
                  {"и ещё 3 платы: 3 идут"}},
        LinesCase{"nothing_running", boards_in(3, State::written), 10, 80, {}}),
    [](const auto& row) { return std::string(row.param.name); });

struct TerminalCase {
  const char* name;
  std::size_t boards;
  unsigned short rows, columns;
  friend void PrintTo(const TerminalCase& c, std::ostream* os) { *os << c.name; }
};

class SeveralOnATerminal : public SeveralBoards,
                           public testing::WithParamInterface<TerminalCase> {};

// Several boards on a real terminal: the progress lines stay at its foot,
// drawn over themselves, so that what scrolls into the history is the log
// and nothing of them, every board's log whole; a board connecting reads as
// connecting, and boards that do not fit share one line.
TEST_P(SeveralOnATerminal, OnlyTheLogScrollsAway) {
  const TerminalCase& c = GetParam();
  test::write_file(dir / "SIREN.wav", test::board_wav(test::sample_blocks(40, 13)));
  std::vector<std::unique_ptr<sim::Board>> boards;
  std::string ports;
  for (std::size_t i = 0; i < c.boards; ++i) {
    sim::BoardOptions o{.keep_record = false};
    // The first board is slow to start, so it is seen connecting; the others
    // end one after another.
    if (i == 0) o.start_delay = std::chrono::milliseconds{1500};
    o.block_delay = std::chrono::milliseconds{2 + 2 * static_cast<int>(i)};
    boards.push_back(std::make_unique<sim::Board>(o));
    test::point(4 + static_cast<int>(i), boards.back()->path());
    ports += (i ? "," : "") + std::string("COM") + std::to_string(5 + i);
  }
  const Result r = test::run_on_terminal({"upload", ports, "siren", "--dir", dir.path().string()},
                                         c.rows, c.columns);
  ASSERT_EQ(r.status, 0) << r.out;
  test::Terminal term(c.rows, c.columns);
  term.feed(r.out);
  EXPECT_FALSE(term.wrapped());

  std::vector<std::u32string> all = term.history();
  const auto on_screen = term.screen();
  all.insert(all.end(), on_screen.begin(), on_screen.end());
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(utf8_of(all.back()), "Записано плат: " + std::to_string(c.boards) + ", с ошибкой: 0");
  // Every row is a board's log line, its result line or the summary.
  for (const std::u32string& row : all) {
    const std::string text = utf8_of(row);
    EXPECT_TRUE(port_then(text, ": ") || text.starts_with("Записано плат: ") ||
                (text.starts_with("Плата ") && text.find(": записано за ") != std::string::npos))
        << text << "\nhistory:\n"
        << joined(term.history());
  }
  std::string lines;
  for (const std::u32string& row : all) lines += utf8_of(row) + "\n";
  for (std::size_t i = 0; i < c.boards; ++i) {
    const std::string port = "COM" + std::to_string(5 + i);
    EXPECT_EQ(log_of(lines, port),
              "Подключение...\nЗапрос...\nПодключено\nОткрытие SIREN.WAV\nСоединение с "
              "устройством ...\nСоединение установлено\nЗапись ...\nЗаписано\n")
        << port;
  }

  // What the progress lines showed, drawn over: the slow board connecting,
  // bars, and, with more boards than rows, one line for those that do not fit.
  std::vector<std::string> shown;
  for (const std::u32string& l : term.erased()) shown.push_back(utf8_of(l));
  const auto seen = [&](const std::function<bool(const std::string&)>& is) {
    return std::any_of(shown.begin(), shown.end(), is);
  };
  EXPECT_TRUE(seen([](const std::string& l) { return l == "COM5 подключение…"; }))
      << joined(term.erased());
  EXPECT_TRUE(seen([](const std::string& l) {
    return port_then(l, " [") && l.find("% ") != std::string::npos;
  })) << joined(term.erased());
  bool rest_seen = false;
  for (const std::string& l : shown) {
    if (!l.starts_with("и ещё ")) continue;
    rest_seen = true;
    // "и ещё 9 плат: 4 записаны, 5 идут": the parts add up to the whole,
    // and here none failed.
    std::istringstream in(l.substr(std::string("и ещё ").size()));
    unsigned long whole = 0, parts = 0;
    std::string noun;
    in >> whole >> noun;
    EXPECT_TRUE(noun == "плата:" || noun == "платы:" || noun == "плат:") << l;
    for (std::string part; std::getline(in >> std::ws, part, ',');) {
      std::istringstream p(part);
      unsigned long n = 0;
      std::string words;
      p >> n >> std::ws;
      std::getline(p, words);
      EXPECT_TRUE(words == "записана" || words == "записаны" || words == "идёт" || words == "идут")
          << l;
      parts += n;
    }
    EXPECT_EQ(parts, whole) << l;
  }
  EXPECT_EQ(rest_seen, c.boards > static_cast<std::size_t>(c.rows - 2)) << joined(term.erased());
}

INSTANTIATE_TEST_SUITE_P(Sizes, SeveralOnATerminal,
                         testing::Values(TerminalCase{"three_boards_80x10", 3, 10, 80},
                                         TerminalCase{"sixteen_boards_80x10", 16, 10, 80},
                                         TerminalCase{"sixteen_boards_60x10", 16, 10, 60}),
                         [](const auto& row) { return std::string(row.param.name); });

// zapis-cli started with its output in files, stopped by SIGINT as Ctrl-C.
class Running {
 public:
  Running(const std::vector<std::string>& args, fs::path out, fs::path err)
      : out_(std::move(out)), err_(std::move(err)), pid_(spawn_cli(args, out_, err_)) {}
  ~Running() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // Waits until stdout holds `text` `times` times.
  bool shows(const std::string& text, int times = 1) const {
    return test::eventually(
        [&] {
          const std::string all = slurp(out_);
          int found = 0;
          for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
            ++found;
          return found >= times;
        },
        std::chrono::seconds{20});
  }
  int stop() {
    ::kill(pid_, SIGINT);
    int st = 0;
    ::waitpid(pid_, &st, 0);
    pid_ = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  std::string out() const { return slurp(out_); }
  std::string err() const { return slurp(err_); }
  // kill -9: the process ends at once, saying nothing, its children left.
  void kill_hard() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  fs::path out_, err_;
  pid_t pid_ = -1;
};

// With --repeat, auto picks each board up the moment it appears, also while
// others are being loaded, and a board that is done is not loaded again
// until it has been unplugged.
TEST_F(SeveralBoards, AutoRepeatTakesEachBoardAsItAppears) {
  const fs::path link1 = dir / "one", link2 = dir / "two";
  test::point(4, link1.string());
  test::point(9, link2.string());
  // Greeted on every look for boards: each of its greetings is a look.
  sim::Board silent({.silent = true});
  test::point(12, silent.path());
  const auto looks = [&] {
    const Bytes line = silent.host_values();
    return std::count(line.begin(), line.end(), 0x55);
  };
  sim::Board one, two, three;
  fs::create_symlink(one.path(), link1);
  Running cli({"upload", "auto", "siren", "--dir", dir.path().string(), "--repeat"}, dir / "out",
              dir / "err");
  ASSERT_TRUE(cli.shows("Плата 1: записано")) << cli.out() << cli.err();
  fs::create_symlink(two.path(), link2);
  ASSERT_TRUE(cli.shows("Плата 2: записано")) << cli.out() << cli.err();
  // The first board replaced by a third on the same port, once a whole look
  // has passed since it was unplugged.
  fs::remove(link1);
  const auto seen = looks();
  ASSERT_TRUE(test::eventually([&] { return looks() >= seen + 2; }, std::chrono::seconds{20}));
  fs::create_symlink(three.path(), link1);
  ASSERT_TRUE(cli.shows("Плата 3: записано")) << cli.out() << cli.err();
  EXPECT_EQ(cli.stop(), 0);
  EXPECT_EQ(lines_of(cli.out()).back(), "Записано плат: 3, с ошибкой: 0");
  for (sim::Board* b : {&one, &two, &three}) {
    b->settle();
    ASSERT_EQ(b->uploads().size(), 1u) << "each board loaded once";
    EXPECT_EQ(b->uploads()[0].sounds, (std::vector<Bytes>{siren}));
    EXPECT_EQ(before_upload(b->host_values()), (Bytes{0x5A, 0x55})) << "one greeting";
  }
}

// A board whose upload was stopped: it got the greeting, the command and
// its count, the blocks it took and no start of another, and no end byte
// after them. (The simulator's terminal, set back to echo when the port is
// closed, may return a late reply or two.)
void expect_cut_at_a_block(sim::Board& board) {
  board.settle();
  const auto uploads = board.uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_FALSE(uploads[0].complete);
  const Bytes line = board.host_values();
  EXPECT_LT(line.size(), 2 + 3 + 512 * (std::size_t{uploads[0].received[0]} + 1))
      << "a block was sent after the stop";
  EXPECT_GE(line.size(), 2 + 3 + 512 * std::size_t{uploads[0].received[0]});
  EXPECT_EQ(std::count(line.begin() + 5, line.end(), 0x5A),
            std::count(line.begin() + 5,
                       line.begin() + 5 + 512 * std::ptrdiff_t{uploads[0].received[0]}, 0x5A))
      << "an end byte after a cut upload";
}

// Ctrl-C stops every board as it stops one: the block under way is
// finished, nothing more is sent, and each board says what it needs.
TEST_F(SeveralBoards, CtrlCStopsEveryBoardAtOnce) {
  test::write_file(dir / "SIREN.wav", test::board_wav(test::sample_blocks(400, 5)));
  sim::Board a({.pace = true}), b({.pace = true});
  test::point(4, a.path());
  test::point(5, b.path());
  Running cli({"upload", "COM5,COM6", "siren", "--dir", dir.path().string()}, dir / "out",
              dir / "err");
  ASSERT_TRUE(test::eventually([&] { return a.blocks_done() > 2 && b.blocks_done() > 2; },
                               std::chrono::seconds{20}));
  EXPECT_EQ(cli.stop(), 130);
  const std::string err = cli.err();
  for (const char* port : {"COM5", "COM6"})
    EXPECT_NE(err.find(std::string(port) + ": Запись прервана: плата ждёт остаток звука"),
              std::string::npos)
        << err;
  for (sim::Board* board : {&a, &b}) expect_cut_at_a_block(*board);
  EXPECT_EQ(lines_of(cli.out()).back(), "Записано плат: 0, с ошибкой: 2");
}

// A parent killed with -9 takes its children down as Ctrl-C would: each
// sees its parent gone, finishes the block under way, sends nothing more and
// ends as a stopped upload ends, rather than dying of a write to a parent
// that is gone.
TEST_F(SeveralBoards, AParentKilledHardStopsEachChildCleanly) {
  // The children, orphaned, come to this process, which can then see how
  // each ended.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  test::write_file(dir / "SIREN.wav", test::board_wav(test::sample_blocks(400, 5)));
  sim::Board a({.pace = true}), b({.pace = true});
  test::point(4, a.path());
  test::point(5, b.path());
  Running cli({"upload", "COM5,COM6", "siren", "--dir", dir.path().string()}, dir / "out",
              dir / "err");
  ASSERT_TRUE(test::eventually([&] { return a.blocks_done() > 2 && b.blocks_done() > 2; },
                               std::chrono::seconds{20}));
  cli.kill_hard();
  std::vector<int> statuses;
  test::eventually(
      [&] {
        int st = 0;
        const pid_t child = ::waitpid(-1, &st, WNOHANG);
        if (child > 0) statuses.push_back(st);
        return statuses.size() == 2;
      },
      std::chrono::seconds{20});
  ASSERT_EQ(statuses.size(), 2u) << "a child went on";
  for (const int st : statuses) {
    EXPECT_FALSE(WIFSIGNALED(st)) << "killed by signal " << WTERMSIG(st);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 130) << "ended as a stopped upload";
  }
  for (sim::Board* board : {&a, &b}) expect_cut_at_a_block(*board);
}

}  // namespace
}  // namespace zapis
