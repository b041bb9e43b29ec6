// The connect procedure against the simulated board: the log lines of each
// outcome and the bytes the board receives.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "protocol/connect.h"
#include "serial/channel.h"
#include "sim/board.h"
#include "support.h"

namespace zapis {
namespace {

using protocol::ConnectOutcome;
using Lines = std::vector<std::string>;
using Bytes = std::vector<std::uint8_t>;

// Every case and every ConnectAgain test points this slot at its device, and the window selects
// it, so connect_board opens whatever the slot names.
constexpr int board_slot = 4;  // COM5, the window's default entry

// Chooses what the selected slot leads to: the answering board, the board with nothing selected,
// no device, the board locked by another descriptor, or a plain file.
enum class Setup { board, no_selection, missing, held, regular_file };

// One row: what connect_board returns, the window's log lines, the bytes the board gets, and the
// failure kind the serial layer records.
struct ConnectCase {
  const char* name;
  Setup setup;
  sim::BoardOptions board;
  ConnectOutcome outcome;
  Lines lines;
  Bytes at_board;  // every byte the board receives
  serial::PortError reason;
  // Prints only the name, so a failing row is reported by its name and not as raw struct bytes.
  friend void PrintTo(const ConnectCase& c, std::ostream* os) { *os << c.name; }
};

// SetUp gives each case its own slot mapping, and TearDown closes the port, because port_is_open
// is checked and an open port from a connected case would otherwise reach the next case.
class Connect : public testing::TestWithParam<ConnectCase> {
 protected:
  void SetUp() override { test::isolate_slots(); }
  void TearDown() override { serial::close_port(); }
};

TEST_P(Connect, LogsItsOutcomeAndSendsTheGreeting) {
  const ConnectCase& c = GetParam();
  sim::Board board(c.board);
  test::TempDir dir;
  test::RecordingWindow window;
  window.selected = board_slot;
  // Stays -1 unless the held case opens a second descriptor; only then is it closed at the end.
  int holder = -1;
  switch (c.setup) {
    case Setup::board:
      test::point(board_slot, board.path());
      break;
    case Setup::no_selection:
      test::point(board_slot, board.path());
      // The slot still names the board, so the only thing that fails is the missing selection.
      window.selected = -1;
      break;
    case Setup::missing:
      break;  // the slot names a device that does not exist
    case Setup::held:
      test::point(board_slot, board.path());
      // A second descriptor takes an exclusive, non-blocking flock so that connect finds the port
      // busy. The ASSERT stops the case if the lock was not taken, since the busy expectation
      // would then prove nothing.
      holder = ::open(board.path().c_str(), O_RDWR | O_NOCTTY);
      ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
      break;
    case Setup::regular_file:
      // A file and not a device, so the port check refuses it as not serial even though the slot
      // names an existing path.
      test::write_file(dir / "file", {0x57});
      test::point(board_slot, (dir / "file").string());
      break;
  }

  EXPECT_EQ(protocol::connect_board(window), c.outcome);
  board.settle();
  EXPECT_EQ(window.lines, c.lines);
  EXPECT_EQ(board.host_values(), c.at_board);
  // The window's buttons are enabled exactly once, and only on a connected outcome.
  EXPECT_EQ(window.enable_calls, c.outcome == ConnectOutcome::connected ? 1 : 0);
  EXPECT_EQ(serial::last_port_failure().kind, c.reason);
  // The port stays open after connected and no_reply; only port_unusable leaves it closed. For
  // example, the silent row ends with no_reply and an open port.
  EXPECT_EQ(serial::port_is_open(), c.outcome != ConnectOutcome::port_unusable);
  if (holder >= 0) ::close(holder);
}

// The four port_unusable rows share these lines. There is no request line, which matches their
// empty byte lists: nothing reaches the board.
const Lines unusable = {"Подключение...", "Ошибка"};

// The last log line of a no_reply row is the received value in decimal: 0xFF gives "255", and 0x55
// gives "85" even though it is the very byte the host sent. Nothing received gives "0". Each
// no_reply row also shows a third byte, 0x5A, reaching the board.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, Connect,
    testing::Values(ConnectCase{"present",
                                Setup::board,
                                {},
                                ConnectOutcome::connected,
                                {"Подключение...", "Запрос...", "Подключено"},
                                {0x5A, 0x55},
                                serial::PortError::none},
                    ConnectCase{"silent",
                                Setup::board,
                                {.silent = true},
                                ConnectOutcome::no_reply,
                                {"Подключение...", "Запрос...", "Устройство не отвечает", "0"},
                                {0x5A, 0x55, 0x5A},
                                serial::PortError::none},
                    ConnectCase{"reply_ff",
                                Setup::board,
                                {.greeting_reply = 0xFF},
                                ConnectOutcome::no_reply,
                                {"Подключение...", "Запрос...", "Устройство не отвечает", "255"},
                                {0x5A, 0x55, 0x5A},
                                serial::PortError::none},
                    ConnectCase{"reply_attention_echoed",
                                Setup::board,
                                {.greeting_reply = 0x55},
                                ConnectOutcome::no_reply,
                                {"Подключение...", "Запрос...", "Устройство не отвечает", "85"},
                                {0x5A, 0x55, 0x5A},
                                serial::PortError::none},
                    ConnectCase{"no_selection",
                                Setup::no_selection,
                                {},
                                ConnectOutcome::port_unusable,
                                unusable,
                                {},
                                serial::PortError::not_selected},
                    ConnectCase{"missing",
                                Setup::missing,
                                {},
                                ConnectOutcome::port_unusable,
                                unusable,
                                {},
                                serial::PortError::not_found},
                    ConnectCase{"held_elsewhere",
                                Setup::held,
                                {},
                                ConnectOutcome::port_unusable,
                                unusable,
                                {},
                                serial::PortError::busy},
                    ConnectCase{"regular_file",
                                Setup::regular_file,
                                {},
                                ConnectOutcome::port_unusable,
                                unusable,
                                {},
                                serial::PortError::not_serial}),
    [](const auto& row) { return std::string(row.param.name); });

// The slot points at one board for the whole test, so a test can connect several times and change
// the board's options in between.
class ConnectAgain : public testing::Test {
 protected:
  void SetUp() override {
    test::isolate_slots();
    test::point(board_slot, board.path());
    window.selected = board_slot;
  }
  void TearDown() override { serial::close_port(); }
  sim::Board board;
  test::RecordingWindow window;
};

TEST_F(ConnectAgain, GreetingPausesAHundredMillisecondsBeforeAttention) {
  // Timed where the bytes leave the host: the board's own stamps carry its
  // thread's wake-up delay, which a loaded machine makes long.
  std::vector<std::pair<std::uint8_t, std::chrono::steady_clock::time_point>> sent;
  // Each byte is stamped with the host's clock as it is handed on toward the board.
  serial::set_trace_hook([&](serial::Direction d, std::span<const std::uint8_t> bytes) {
    if (d == serial::Direction::to_board)
      for (const std::uint8_t b : bytes) sent.emplace_back(b, std::chrono::steady_clock::now());
  });
  ASSERT_EQ(protocol::connect_board(window), ConnectOutcome::connected);
  // The hook is cleared before the test returns, because the lambda refers to the local vector and
  // must not run once that vector is gone.
  serial::set_trace_hook({});
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].first, 0x5A);
  EXPECT_EQ(sent[1].first, 0x55);
  // Checks that at least 100 ms pass between the first byte and the second.
  EXPECT_GE(sent[1].second - sent[0].second, std::chrono::milliseconds{100});
  board.settle();
  EXPECT_EQ(board.host_values(), (Bytes{0x5A, 0x55}));
}

TEST_F(ConnectAgain, NowSilentBoardIsNotTakenForPresentByAnOldReply) {
  ASSERT_EQ(protocol::connect_board(window), ConnectOutcome::connected);
  board.set_options({.silent = true});
  // Cleared so that only the second connect's lines are compared.
  window.lines.clear();
  EXPECT_EQ(protocol::connect_board(window), ConnectOutcome::no_reply);
  EXPECT_EQ(window.lines, (Lines{"Подключение...", "Запрос...", "Устройство не отвечает", "0"}));
}

TEST_F(ConnectAgain, ABoardThatDoesNotAnswerGetsWhatToTryBesideThePortList) {
  board.set_options({.silent = true});
  // The silent board yields no_reply, and the window's problem list gets an empty entry and then
  // the hint.
  EXPECT_EQ(protocol::connect_board(window), ConnectOutcome::no_reply);
  // The earlier reason is taken away first, then what to try is shown.
  EXPECT_EQ(window.port_problems,
            (Lines{"",
                   "Плата не отвечает: проверьте питание, кабель и порт; после прерванной "
                   "записи выключите и включите плату"}));
  // Empty options bring back the default, answering board.
  board.set_options({});
  window.port_problems.clear();
  EXPECT_EQ(protocol::connect_board(window), ConnectOutcome::connected);
  // A successful connect only clears the reason; it adds no hint.
  EXPECT_EQ(window.port_problems, (Lines{""}));
}

TEST_F(ConnectAgain, LeftoverInputCannotAnswerTheGreeting) {
  ASSERT_EQ(protocol::connect_board(window), ConnectOutcome::connected);
  board.set_options({.silent = true});
  board.inject({0x57});  // a late presence reply, waiting unread
  // Waits until the byte is queued, unread, on the host side. Without this wait it might arrive
  // after the greeting and test another case.
  ASSERT_TRUE(test::eventually([&] { return board.unread_by_host() == 1; }));
  window.lines.clear();
  EXPECT_EQ(protocol::connect_board(window), ConnectOutcome::no_reply);
  // The pending byte is not read as the reply: nothing counts, so the log ends with "0".
  EXPECT_EQ(window.lines.back(), "0");
}

TEST_F(ConnectAgain, NoiseDuringTheGreetingsPauseIsNoPresenceReply) {
  // Silent, but the board sends one byte during the greeting's pause; that byte must not count as
  // an answer.
  board.set_options({.silent = true, .after_end_byte = {0x57}});
  EXPECT_EQ(protocol::connect_board(window), ConnectOutcome::no_reply);
  EXPECT_EQ(window.lines, (Lines{"Подключение...", "Запрос...", "Устройство не отвечает", "0"}));
}

TEST_F(ConnectAgain, WindowIsKeptAliveWhileTheGreetingWaits) {
  board.set_options({.silent = true});
  EXPECT_EQ(protocol::connect_board(window), ConnectOutcome::no_reply);
  // The quiet reply wait is 100 attempts of 10 ms; the window hears of each.
  EXPECT_GE(window.keep_alive_calls, 100);
}

TEST_F(ConnectAgain, FailedConnectLeavesEnabledButtonsAlone) {
  ASSERT_EQ(protocol::connect_board(window), ConnectOutcome::connected);
  // The second connect fails because nothing is selected. The port that the first connect opened
  // ends up closed.
  window.selected = -1;
  EXPECT_EQ(protocol::connect_board(window), ConnectOutcome::port_unusable);
  EXPECT_EQ(window.enable_calls, 1);  // nothing disables them, nothing enables them again
  EXPECT_FALSE(serial::port_is_open());
}

TEST_F(ConnectAgain, HangUpDuringTheGreetingIsNoReply) {
  board.set_options({.silent = true});
  // Pulls the board away after 300 ms, while connect_board is still waiting for a reply from the
  // silent board.
  std::thread pull([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds{300});
    board.hang_up();
  });
  EXPECT_EQ(protocol::connect_board(window), ConnectOutcome::no_reply);
  // The thread is joined before the checks, so the hang-up has surely happened.
  pull.join();
  EXPECT_EQ(window.lines.back(), "0");
  // Unlike the other no_reply cases, the failure kind is lost and the port ends up closed.
  EXPECT_EQ(serial::last_port_failure().kind, serial::PortError::lost);
  EXPECT_FALSE(serial::port_is_open());
}

}  // namespace
}  // namespace zapis
