// zapis-cli.exe as a process under Wine: its lines, its reasons and its exit
// status, through pipes as a script reads them and in a console as an
// operator reads them.
#include <gtest/gtest.h>

#include <windows.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "base/text_win32.h"
#include "cli/upload/digest.h"
#include "cli/upload/record.h"
#include "linux_side.h"
#include "support.h"

namespace zapis::wintest {
namespace {

struct CliRun {
  DWORD status = 0;
  std::string out, err;
};

std::wstring cli_command(const std::string& args) {
  return L"\"" + from_unix(ZAPIS_CLI_EXE).wstring() + L"\" " + win32::widen(args);
}

std::string drain(HANDLE pipe) {
  std::string text;
  char buffer[4096];
  DWORD n = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) text.append(buffer, n);
  return text;
}

// Runs zapis-cli.exe with `args`, its standard output and error each read
// from a pipe of its own.
CliRun run_cli(const std::string& args) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE out_read, out_write, err_read, err_write;
  CreatePipe(&out_read, &out_write, &inherit, 0);
  CreatePipe(&err_read, &err_write, &inherit, 0);
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  PROCESS_INFORMATION process{};
  std::wstring command = cli_command(args);
  CliRun run;
  const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE,
                                      CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
  CloseHandle(out_write);
  CloseHandle(err_write);
  if (!started) {
    run.status = 0xFFFFFFFF;
  } else {
    std::thread err_reader([&] { run.err = drain(err_read); });
    run.out = drain(out_read);
    err_reader.join();
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &run.status);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  }
  CloseHandle(out_read);
  CloseHandle(err_read);
  return run;
}

// A console program's lines on Windows: UTF-8 here, each ended by CR LF.
std::string console_lines(const Lines& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\r\n";
  return text;
}

struct CliCase {
  const char* name;
  std::optional<std::vector<std::string>> board;  // its options; none: no board
  std::string args;
  DWORD status;
  Lines out;
  std::string err;         // a line standard error must hold, or empty
  int plain_file_com = 0;  // a COM port linked to a plain file, or 0
  friend void PrintTo(const CliCase& c, std::ostream* os) { *os << c.name; }
};

class Cli : public testing::TestWithParam<CliCase> {};

TEST_P(Cli, PrintsTheLogAndEndsWithItsStatus) {
  const CliCase& c = GetParam();
  std::optional<SimBoard> board;
  if (c.board) board.emplace(board_com, *c.board);
  if (c.plain_file_com) link_com_to_plain_file(c.plain_file_com);
  TempDir dir;
  write_file(dir / "SIREN.wav", board_wav(sample_blocks(3, 5)));
  std::string args = c.args;
  if (const auto at = args.find("DIR"); at != std::string::npos)
    args.replace(at, 3, "\"" + dir.path().string() + "\"");

  const CliRun run = run_cli(args);
  EXPECT_EQ(run.status, c.status) << run.err;
  EXPECT_EQ(run.out, console_lines(c.out));
  if (!c.err.empty()) {
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
  }
  if (board && c.status == 0 && c.args.starts_with("upload")) {
    board->stop();
    EXPECT_EQ(board->received("SIREN"), sample_blocks(3, 5));
  }
}

const Lines asking{"Подключение...", "Запрос..."};
Lines operator+(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

INSTANTIATE_TEST_SUITE_P(
    Process, Cli,
    testing::Values(
        CliCase{"connect", std::vector<std::string>{}, "connect COM5", 0,
                asking + Lines{"Подключено"}, ""},
        CliCase{"connect_silent", std::vector<std::string>{"--silent"}, "connect COM5", 1,
                asking + Lines{"Устройство не отвечает", "0"}, ""},
        CliCase{"connect_nothing_there", std::nullopt, "connect COM9", 1,
                Lines{"Подключение...", "Ошибка"}, "Порт не найден: \\\\.\\COM9"},
        CliCase{"connect_not_a_port", std::nullopt, "connect COM8", 1,
                Lines{"Подключение...", "Ошибка"}, "Не последовательный порт: \\\\.\\COM8", 8},
        CliCase{"upload_siren", std::vector<std::string>{}, "upload com5 siren --dir DIR", 0,
                asking + Lines{"Подключено", "Открытие SIREN.WAV", "Соединение с устройством ...",
                               "Соединение установлено", "Запись ...", "Записано"},
                ""},
        CliCase{"upload_to_a_silent_board", std::vector<std::string>{"--silent"},
                "upload COM5 siren --dir DIR", 1, asking + Lines{"Устройство не отвечает", "0"},
                ""}),
    [](const testing::TestParamInfo<CliCase>& row) { return std::string(row.param.name); });

TEST(CliArguments, FolderWithCyrillicLettersIsFound) {
  SimBoard board(board_com);
  TempDir dir;
  const std::filesystem::path sounds = dir.path() / std::filesystem::path(u8"Звуки для платы");
  std::filesystem::create_directory(sounds);
  write_file(sounds / "SIREN.wav", board_wav(sample_blocks(2, 7)));
  const std::u8string folder = sounds.u8string();
  const CliRun run =
      run_cli("upload COM5 siren --dir \"" + std::string(folder.begin(), folder.end()) + "\"");
  EXPECT_EQ(run.status, 0u) << run.out << run.err;
  board.stop();
  EXPECT_EQ(board.received("SIREN"), sample_blocks(2, 7));
}

// The help speaks of ports as Windows names them, not of Linux devices.
TEST(CliArguments, HelpDescribesWindowsPorts) {
  const CliRun run = run_cli("--help");
  EXPECT_EQ(run.status, 0u);
  EXPECT_NE(run.out.find("Использование:"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("COM1-COM256"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("диспетчере устройств"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("/dev/"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("ZAPIS_COM"), std::string::npos) << run.out;
}

std::string utf8(const std::filesystem::path& p) {
  const std::u8string text = p.u8string();
  return std::string(text.begin(), text.end());
}

// A 16-bit stereo 44100 Hz WAV of one second: a 1 kHz sine at -6 dBFS.
Bytes stereo_tone() {
  Bytes data;
  for (int i = 0; i < 44100; ++i) {
    const auto s = static_cast<std::uint16_t>(static_cast<std::int16_t>(
        std::lround(16384 * std::sin(2 * 3.14159265358979 * 1000 * i / 44100))));
    test::put16(data, s);
    test::put16(data, s);
  }
  return test::wav({.channels = 2, .rate = 44100, .bits = 16, .data = data});
}

// What a technician does with a sound given in another format, with no
// board: convert it beside the others, then check the folder.
TEST(CliSounds, ConvertThenCheckInAFolderOfCyrillicLetters) {
  TempDir dir;
  const std::filesystem::path sounds = dir.path() / std::filesystem::path(u8"Звуки для платы");
  std::filesystem::create_directory(sounds);
  write_file(sounds / std::filesystem::path(u8"сообщение.wav"), stereo_tone());
  write_file(sounds / "SIREN.wav", stereo_tone());

  const CliRun converted =
      run_cli("convert \"" + utf8(sounds / std::filesystem::path(u8"сообщение.wav")) + "\" \"" +
              utf8(sounds / "PPK1.wav") + "\"");
  EXPECT_EQ(converted.status, 0u) << converted.err;
  EXPECT_EQ(converted.out,
            "PPK1.wav: 1,01 с, 63 блока; -4,0 LUFS, пик -0,9 дБTP (усиление +5,0 дБ); запись около "
            "2,9 с\r\n");
  EXPECT_EQ(converted.err, "");

  const CliRun checked = run_cli("check --dir \"" + utf8(sounds) + "\"");
  EXPECT_EQ(checked.status, 1u);
  EXPECT_EQ(checked.out, console_lines({"PPK1.WAV: 1,01 с, 63 блока; -4,0 LUFS, пик -0,9 дБTP",
                                        "PPK2.WAV не существует",
                                        "SIREN.WAV: формат 16 бит, 2 кан., 44100 Гц, нужен 8 "
                                        "бит, 1 кан., 32000 Гц"}));
  const std::string siren = utf8(sounds / "SIREN.wav");
  // A path with spaces is quoted as the command prompt needs it.
  EXPECT_NE(checked.err.find("Преобразуйте: zapis-cli convert \"" + siren + "\" \"" + siren + "\""),
            std::string::npos)
      << checked.err;
}

const Lines pair_lines{
    "Открываю PPK1.WAV", "Открываю PPK2.WAV", "Файл открыт", "Соединение с утройством ...",
    "Соединено",         "Запись PPK1.WAV",   "Записан",     "Записываю PPK2.WAV",
    "Записано"};
const Lines siren_lines{"Открытие SIREN.WAV", "Соединение с устройством ...",
                        "Соединение установлено", "Запись ...", "Записано"};

// The three sounds, each of its own samples, in `dir`.
void write_sounds(const std::filesystem::path& dir) {
  write_file(dir / "PPK1.wav", board_wav(sample_blocks(3, 1)));
  write_file(dir / "PPK2.wav", board_wav(sample_blocks(2, 2)));
  write_file(dir / "SIREN.wav", board_wav(sample_blocks(2, 3)));
}

TEST(CliBoards, AllSendsThePairThenTheSirenInOneSession) {
  SimBoard board(board_com);
  TempDir dir;
  write_sounds(dir.path());
  const CliRun run = run_cli("upload COM5 all --dir \"" + utf8(dir.path()) + "\"");
  EXPECT_EQ(run.status, 0u) << run.err;
  EXPECT_EQ(run.out, console_lines(asking + Lines{"Подключено"} + pair_lines + siren_lines));
  board.stop();
  EXPECT_EQ(board.received("PPK1"), sample_blocks(3, 1));
  EXPECT_EQ(board.received("PPK2"), sample_blocks(2, 2));
  EXPECT_EQ(board.received("SIREN"), sample_blocks(2, 3));
}

// zapis-cli.exe running on by itself, its output in files, ended by the test.
class RunningCli {
 public:
  RunningCli(const std::string& args, const std::filesystem::path& out,
             const std::filesystem::path& err) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const auto open = [&](const std::filesystem::path& p) {
      return CreateFileW(p.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    out_ = open(out);
    err_ = open(err);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out_;
    startup.hStdError = err_;
    std::wstring command = cli_command(args);
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &process_))
      process_ = {};
  }
  ~RunningCli() {
    if (process_.hProcess) {
      TerminateProcess(process_.hProcess, 1);
      WaitForSingleObject(process_.hProcess, 10000);
      CloseHandle(process_.hProcess);
      CloseHandle(process_.hThread);
    }
    CloseHandle(out_);
    CloseHandle(err_);
  }
  bool started() const { return process_.hProcess != nullptr; }
  // Ends the process at once, as the task manager does: nothing of it runs
  // to its end, its children are left.
  void terminate() {
    TerminateProcess(process_.hProcess, 1);
    WaitForSingleObject(process_.hProcess, 10000);
  }

 private:
  HANDLE out_, err_;
  PROCESS_INFORMATION process_{};
};

std::string read_text(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Until `file` holds `part` `times` times, within 30 s.
bool shows(const std::filesystem::path& file, const std::string& part, int times = 1) {
  for (int i = 0; i < 3000; ++i) {
    if (count_of(read_text(file), part) >= times) return true;
    Sleep(10);
  }
  return false;
}

std::string md5_of(const Bytes& data) {
  cli::Md5 md5;
  md5.update(data);
  return md5.hex();
}

// Board one is loaded and unplugged (its COM link goes, as Windows takes the
// name away), then board two comes on the same name. COM12: Wine gives the
// machine's own serial devices the first free names after COM4 again once a
// test's link is gone, and a machine has few of them.
TEST(CliBoards, RepeatLoadsEachBoardAsItIsPluggedIn) {
  constexpr int repeat_com = 12;
  TempDir dir;
  write_sounds(dir.path());
  const auto out = dir.path() / "out.txt", err = dir.path() / "err.txt";
  const auto record = dir.path() / "boards.csv";
  RunningCli cli("upload COM12 all --repeat --dir \"" + utf8(dir.path()) + "\" --record \"" +
                     utf8(record) + "\"",
                 out, err);
  ASSERT_TRUE(cli.started());
  std::optional<SimBoard> board;
  board.emplace(repeat_com);
  ASSERT_TRUE(shows(out, "Плата 1: ")) << read_text(out) << read_text(err);
  const int waiting = count_of(read_text(err), "Ждите плату на COM12");
  board->stop();
  const Bytes first_siren = board->received("SIREN");
  ASSERT_TRUE(shows(err, "Ждите плату на COM12", waiting + 1)) << read_text(err);
  board.emplace(repeat_com);
  ASSERT_TRUE(shows(out, "Плата 2: ")) << read_text(out) << read_text(err);
  board->stop();

  const std::string text = read_text(out);
  for (const char* line : {"Плата 1: записано за 0:0", "Плата 2: записано за 0:0"})
    EXPECT_NE(text.find(line), std::string::npos) << text;
  EXPECT_EQ(count_of(text, " (COM12)\r\n"), 2) << text;
  EXPECT_EQ(first_siren, sample_blocks(2, 3));
  EXPECT_EQ(board->received("SIREN"), sample_blocks(2, 3));

  // A spreadsheet on Windows reads the record as UTF-8 by its mark, and its
  // rows by CR LF.
  const std::string csv = read_text(record);
  ASSERT_TRUE(csv.starts_with("\xEF\xBB\xBF" + std::string(cli::record_header) + "\r\n")) << csv;
  EXPECT_EQ(count_of(csv, "\r\n"), 3) << csv;
  const std::string sums = "," + std::to_string(3) + "," + md5_of(sample_blocks(3, 1)) + ",2," +
                           md5_of(sample_blocks(2, 2)) + ",2," + md5_of(sample_blocks(2, 3)) +
                           "\r\n";
  EXPECT_EQ(count_of(csv, ",COM12,\\\\.\\COM12,,записано,"), 2) << csv;
  EXPECT_EQ(count_of(csv, sums), 2) << csv;
}

// Two boards at once, each by a zapis-cli.exe of its own: named, each child
// greets its own; found by auto, each board answers only the greeting that
// found it, so the child must go on with the handle it was given.
TEST(CliBoards, SeveralBoardsAreLoadedAtOnce) {
  for (const char* port : {"COM5,COM6", "auto"}) {
    SCOPED_TRACE(port);
    TempDir dir;
    write_file(dir.path() / "SIREN.wav", board_wav(sample_blocks(3, 9)));
    std::optional<SimBoard> five, six;
    five.emplace(5, std::vector<std::string>{"--one-greeting"});
    six.emplace(6, std::vector<std::string>{"--one-greeting"});
    const CliRun run =
        run_cli(std::string("upload ") + port + " siren --dir \"" + utf8(dir.path()) + "\"");
    EXPECT_EQ(run.status, 0u) << run.out << run.err;
    for (const char* line : {"COM5: Записано\r\n", "COM6: Записано\r\n"})
      EXPECT_EQ(count_of(run.out, line), 1) << run.out;
    EXPECT_NE(run.out.find("Записано плат: 2, с ошибкой: 0\r\n"), std::string::npos) << run.out;
    five->stop();
    six->stop();
    EXPECT_EQ(five->received("SIREN"), sample_blocks(3, 9));
    EXPECT_EQ(six->received("SIREN"), sample_blocks(3, 9));
  }
}

// The parent ended hard while its children load: each child sees its parent
// gone and stops as Ctrl-C stops it, at a block's end, rather than load its
// board to the end for a parent that can no longer say or record it.
TEST(CliBoards, AParentEndedHardStopsItsChildren) {
  TempDir dir;
  constexpr std::size_t blocks = 200;  // about 9 s at the line's pace
  write_file(dir.path() / "SIREN.wav", board_wav(sample_blocks(blocks, 9)));
  std::optional<SimBoard> five, six;
  five.emplace(5, std::vector<std::string>{"--pace"});
  six.emplace(6, std::vector<std::string>{"--pace"});
  const auto out = dir.path() / "out.txt", err = dir.path() / "err.txt";
  RunningCli cli("upload COM5,COM6 siren --dir \"" + utf8(dir.path()) + "\"", out, err);
  ASSERT_TRUE(cli.started());
  ASSERT_TRUE(shows(out, "COM5: Запись ...\r\n")) << read_text(out) << read_text(err);
  ASSERT_TRUE(shows(out, "COM6: Запись ...\r\n")) << read_text(out) << read_text(err);
  Sleep(1000);
  cli.terminate();
  // Long enough for a child that went on to have sent its whole sound.
  Sleep(12000);
  five->stop();
  six->stop();
  for (SimBoard* board : {&*five, &*six}) {
    const Bytes got = board->received("SIREN");
    EXPECT_FALSE(got.empty()) << "the upload had begun";
    EXPECT_LT(got.size(), blocks * 512) << "a child went on to the end";
    EXPECT_EQ(got.size() % 512, 0u) << "stopped inside a block";
  }
}

// What an operator sees of zapis-cli run with `args` in a console of its
// own: the rows of the console's screen buffer that hold anything, and how
// the program ended.
Lines run_in_console(const std::string& args, DWORD& status) {
  // A console of its own, not the one (if any) the test was started in.
  FreeConsole();
  if (!AllocConsole()) return {"AllocConsole failed: " + std::to_string(GetLastError())};
  const HANDLE screen =
      CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  // The console starts in a code page of its own, as an operator's does.
  SetConsoleOutputCP(866);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  std::wstring command = cli_command(args);
  status = 99;
  if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                     &startup, &process)) {
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  }
  Lines rows;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(screen, &info)) {
    for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
      std::wstring row(static_cast<std::size_t>(info.dwSize.X), L' ');
      DWORD n = 0;
      ReadConsoleOutputCharacterW(screen, row.data(), static_cast<DWORD>(row.size()), COORD{0, y},
                                  &n);
      row.resize(n);
      while (!row.empty() && row.back() == L' ') row.pop_back();
      if (!row.empty()) rows.push_back(win32::narrow(row));
    }
  }
  CloseHandle(screen);
  FreeConsole();
  return rows;
}

// What an operator sees: the characters in the console's own screen buffer.
TEST(CliConsole, LinesReadCorrectlyInAWindowsConsole) {
  SimBoard board(board_com);
  DWORD status = 99;
  EXPECT_EQ(run_in_console("connect COM5", status), asking + Lines{"Подключено"});
  EXPECT_EQ(status, 0u);
}

// Several boards in a console: their progress lines, drawn over themselves
// with the terminal's escape sequences, leave the log and nothing else, and
// none of the sequences shows as text.
TEST(CliConsole, SeveralBoardsLeaveTheirLogAndNoProgressLine) {
  TempDir dir;
  write_file(dir.path() / "SIREN.wav", board_wav(sample_blocks(30, 9)));
  SimBoard five(5, {"--block-delay-ms", "20"}), six(6, {"--block-delay-ms", "20"});
  DWORD status = 99;
  const Lines rows =
      run_in_console("upload COM5,COM6 siren --dir \"" + utf8(dir.path()) + "\"", status);
  EXPECT_EQ(status, 0u);
  ASSERT_FALSE(rows.empty());
  std::string all;
  for (const std::string& r : rows) all += r + "\n";
  for (const std::string& r : rows)
    EXPECT_TRUE(r.starts_with("COM5: ") || r.starts_with("COM6: ") || r.starts_with("Плата ") ||
                r.starts_with("Записано плат: "))
        << r << "\n"
        << all;
  EXPECT_EQ(rows.back(), "Записано плат: 2, с ошибкой: 0") << all;
  EXPECT_EQ(all.find('\x1b'), std::string::npos) << all;
}

}  // namespace
}  // namespace zapis::wintest
