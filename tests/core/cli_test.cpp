// zapis-cli: its arguments, and as a process against the simulator: the log
// on stdout, the reason on stderr, the exit status.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "cli/cli.h"
#include "serial/channel.h"
#include "sim/board.h"
#include "support.h"

extern char** environ;

namespace zapis {
namespace {

struct Result {
  int status = -1;
  std::string out, err;
};

std::string slurp(const std::filesystem::path& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Runs zapis-cli with `args`, stdout and stderr to files (so neither is a terminal).
Result run_process(const std::vector<std::string>& args) {
  test::TempDir tmp;
  const auto out = tmp / "out", err = tmp / "err";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv{const_cast<char*>(ZAPIS_CLI)};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  Result r;
  if (posix_spawn(&pid, ZAPIS_CLI, &fa, nullptr, argv.data(), environ) == 0) {
    int st = 0;
    ::waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  posix_spawn_file_actions_destroy(&fa);
  r.out = slurp(out);
  r.err = slurp(err);
  return r;
}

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
                    UsageCase{"unknown_option", {"scan", "--fast"}, 2}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(PortArgument, SlotNamesMapAsTheWindowsListDoes) {
  EXPECT_EQ(cli::slot_of("COM1"), 0);
  EXPECT_EQ(cli::slot_of("com5"), 4);
  EXPECT_EQ(cli::slot_of("Com20"), 19);
  EXPECT_EQ(cli::slot_of("COM21"), -1);
  EXPECT_EQ(cli::slot_of("COM0"), -1);
  EXPECT_EQ(cli::slot_of("COM05"), -1);
  EXPECT_EQ(cli::slot_of("/dev/ttyUSB0"), -1);
}

}  // namespace
}  // namespace zapis
