// Greeting many ports at once: every port sees exactly one greeting, the
// ports without a board get the end byte and are let go, and a board that
// answered is handed to the channel and loaded without a second greeting.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>

#include "protocol/connect.h"
#include "protocol/upload.h"
#include "serial/channel.h"
#include "serial/port_group.h"
#include "sim/board.h"
#include "support.h"

namespace zapis {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;

const Bytes greeting = {0x5A, 0x55};
const Bytes failed_greeting = {0x5A, 0x55, 0x5A};
const protocol::Bounds test_bounds{std::chrono::milliseconds{2000},
                                   std::chrono::milliseconds{2000}};

class GreetAll : public testing::Test {
 protected:
  void SetUp() override { test::isolate_slots(); }
  void TearDown() override { serial::close_port(); }
};

// Whether another program could take the port now.
bool free_for_others(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

struct PortCase {
  const char* name;
  sim::BoardOptions board;
  bool present;
  Bytes at_board;
};

TEST_F(GreetAll, EachPortSeesOneGreetingAndOnlyBoardsStayOpen) {
  const std::vector<PortCase> cases = {
      {"answers", {}, true, greeting},
      {"silent", {.silent = true}, false, failed_greeting},
      {"another device", {.greeting_reply = 0x41}, false, failed_greeting},
      {"attention echoed", {.greeting_reply = 0x55}, false, failed_greeting},
      {"second board", {}, true, greeting},
      {"one greeting only", {.one_greeting = true}, true, greeting},
  };
  std::vector<std::unique_ptr<sim::Board>> boards;
  std::vector<std::string> devices;
  for (const PortCase& c : cases) {
    boards.push_back(std::make_unique<sim::Board>(c.board));
    devices.push_back(boards.back()->path());
  }
  test::TempDir dir;
  // A port that is not there and a file that is no serial port are skipped.
  devices.push_back("/nonexistent/zapis-test/port");
  test::write_file(dir / "file", {0x57});
  devices.push_back((dir / "file").string());

  const protocol::Greeted g = protocol::greet_all(devices);
  ASSERT_TRUE(g.group);
  EXPECT_EQ(g.present, (std::vector<std::size_t>{0, 4, 5}));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    boards[i]->settle();
    EXPECT_EQ(boards[i]->host_values(), cases[i].at_board);
    EXPECT_EQ(g.group->usable(i), cases[i].present);
    // The ports without a board are let go at once; the boards' are held.
    EXPECT_EQ(free_for_others(devices[i]), !cases[i].present);
  }
  EXPECT_EQ(g.group->failure(6).kind, serial::PortError::not_found);
  EXPECT_EQ(g.group->failure(7).kind, serial::PortError::not_serial);
}

TEST_F(GreetAll, NoBoardAnywhereFindsNothingAndHoldsNothing) {
  sim::Board a({.silent = true}), b({.greeting_reply = 0xFF});
  const protocol::Greeted g = protocol::greet_all({a.path(), b.path()});
  EXPECT_TRUE(g.present.empty());
  a.settle();
  b.settle();
  EXPECT_EQ(a.host_values(), failed_greeting);
  EXPECT_EQ(b.host_values(), failed_greeting);
  EXPECT_TRUE(free_for_others(a.path()));
  EXPECT_TRUE(free_for_others(b.path()));
}

// The board that answers only its first greeting is the proof: a second
// greeting anywhere on the way would leave it silent.
TEST_F(GreetAll, TheBoardHandedToTheChannelIsLoadedWithoutASecondGreeting) {
  sim::Board silent({.silent = true});
  sim::Board board({.one_greeting = true});
  test::TempDir dir;
  const Bytes siren = test::sample_blocks(3, 7);
  test::write_file(dir / "SIREN.wav", test::board_wav(siren));

  protocol::Greeted g = protocol::greet_all({silent.path(), board.path()});
  ASSERT_EQ(g.present, (std::vector<std::size_t>{1}));
  g.group->hand_to_channel(1);
  EXPECT_FALSE(g.group->usable(1));
  g.group.reset();  // the group lets go of the rest, not of the handed port
  EXPECT_TRUE(serial::port_is_open());

  test::RecordingWindow window;
  EXPECT_EQ(protocol::connect_answered(window), protocol::ConnectOutcome::connected);
  EXPECT_EQ(window.lines, (Lines{"Подключение...", "Запрос...", "Подключено"}));
  EXPECT_EQ(window.enable_calls, 1);
  EXPECT_EQ(protocol::upload_siren(window, dir.path(), test_bounds),
            protocol::UploadOutcome::written);
  board.settle();
  const auto uploads = board.uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].sounds, (std::vector<Bytes>{siren}));
  const Bytes line = board.host_values();
  ASSERT_GE(line.size(), 5u);
  EXPECT_EQ(Bytes(line.begin(), line.begin() + 5), (Bytes{0x5A, 0x55, 0x70, 0x00, 0x03}));

  // The handed port is the channel's now: its close puts the line back.
  serial::close_port();
  EXPECT_TRUE(free_for_others(board.path()));
}

TEST_F(GreetAll, AStopSendsNothingMoreAndLetsEveryPortGo) {
  sim::Board silent({.silent = true});
  serial::request_stop();
  const protocol::Greeted g = protocol::greet_all({silent.path()});
  serial::clear_stop_request();
  EXPECT_TRUE(g.present.empty());
  silent.settle();
  EXPECT_TRUE(silent.host_values().empty());
  EXPECT_TRUE(free_for_others(silent.path()));
}

TEST_F(GreetAll, GroupPortsAreRawAndGetTheirSettingsBack) {
  sim::Board board;
  termios before{};
  {
    const int fd = ::open(board.path().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::tcgetattr(fd, &before), 0);
    ::close(fd);
  }
  auto settings = [&] {
    termios t{};
    const int fd = ::open(board.path().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::tcgetattr(fd, &t), 0);
    ::close(fd);
    return t;
  };
  {
    serial::PortGroup group({board.path()});
    ASSERT_TRUE(group.usable(0));
    const termios during = settings();
    EXPECT_EQ(during.c_lflag & (ECHO | ICANON | ISIG), 0u);
    EXPECT_EQ(::cfgetospeed(&during), speed_t{B115200});
  }
  const termios after = settings();
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(::cfgetospeed(&after), ::cfgetospeed(&before));
}

TEST(OneGreetingBoard, AnswersItsFirstGreetingOnly) {
  test::isolate_slots();
  sim::Board board({.one_greeting = true});
  test::RecordingWindow window;
  EXPECT_EQ(protocol::connect_device(window, board.path()), protocol::ConnectOutcome::connected);
  window.lines.clear();
  EXPECT_EQ(protocol::connect_device(window, board.path()), protocol::ConnectOutcome::no_reply);
  EXPECT_EQ(window.lines, (Lines{"Подключение...", "Запрос...", "Устройство не отвечает", "0"}));
  serial::close_port();
}

TEST(BoardAnswers, KeepsTheAnsweringPortOpenForTheConnect) {
  test::isolate_slots();
  sim::Board board({.one_greeting = true});
  ASSERT_TRUE(protocol::board_answers(board.path()));
  EXPECT_TRUE(serial::port_is_open());
  test::RecordingWindow window;
  EXPECT_EQ(protocol::connect_answered(window), protocol::ConnectOutcome::connected);
  board.settle();
  EXPECT_EQ(board.host_values(), greeting);
  serial::close_port();
}

TEST(BoardAnswers, ClosesAPortWithoutABoard) {
  test::isolate_slots();
  sim::Board board({.silent = true});
  EXPECT_FALSE(protocol::board_answers(board.path()));
  EXPECT_FALSE(serial::port_is_open());
  board.settle();
  EXPECT_EQ(board.host_values(), failed_greeting);
  test::RecordingWindow window;
  EXPECT_EQ(protocol::connect_answered(window), protocol::ConnectOutcome::port_unusable);
  EXPECT_EQ(window.lines, (Lines{"Подключение...", "Ошибка"}));
}

// Voluntary context switches of this thread while `work` runs: how often it
// went to sleep and was woken.
template <typename Work>
long wake_ups(Work work) {
  rusage before{}, after{};
  ::getrusage(RUSAGE_THREAD, &before);
  work();
  ::getrusage(RUSAGE_THREAD, &after);
  return after.ru_nvcsw - before.ru_nvcsw;
}

// With nobody to repaint between attempts, a wait on a quiet line is one
// sleep, not a hundred; with a wait hook it still wakes for every attempt.
TEST_F(GreetAll, AQuietWaitSleepsInTheSystemUnlessSomeoneRepaints) {
  sim::Board board({.silent = true});
  serial::open_port(board.path());
  ASSERT_TRUE(serial::query_port_state());
  serial::configure_line();
  serial::set_read_timeout();
  const long unhooked =
      wake_ups([] { EXPECT_EQ(serial::receive_byte().status, serial::Received::Status::nothing); });
  EXPECT_EQ(serial::last_receive_attempts(), serial::receive_attempts);
  EXPECT_LE(unhooked, 5);
  int hook_calls = 0;
  serial::set_wait_hook([&] { ++hook_calls; });
  const long hooked = wake_ups([] { serial::receive_byte(); });
  serial::set_wait_hook({});
  EXPECT_EQ(hook_calls, serial::receive_attempts);
  EXPECT_GE(hooked, serial::receive_attempts / 2);
}

// The byte that ends a quiet wait still comes out at once, and the attempt it
// came in is counted by the time it took.
TEST_F(GreetAll, AByteEndsASleepingWaitAtOnce) {
  sim::Board board;
  serial::open_port(board.path());
  ASSERT_TRUE(serial::query_port_state());
  serial::configure_line();
  board.inject({0x54});
  ASSERT_TRUE(test::eventually([&] { return board.unread_by_host() == 1; }));
  const serial::Received r = serial::receive_byte();
  ASSERT_TRUE(r.got());
  EXPECT_EQ(r.value, 0x54);
  EXPECT_EQ(serial::last_receive_attempts(), 1);
}

}  // namespace
}  // namespace zapis
