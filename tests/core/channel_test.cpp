// The POSIX channel on the simulator's pseudo-terminal: raw bytes both ways,
// the read attempts and their bound, hang-ups, and why a port cannot be used.
#include <fcntl.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <numeric>
#include <optional>

#include <gtest/gtest.h>

#include "serial/channel.h"
#include "sim/board.h"
#include "support.h"
#include "support/channel_cases.h"

namespace zapis {
namespace {

using Clock = std::chrono::steady_clock;
using serial::PortError;
using serial::Received;

// Opens and sets up the board's port as the connect procedure does.
void open_line(const sim::Board& board) {
  // Closing first means each open starts with no port held. ASSERT_TRUE in this void helper
  // returns only from the helper, not from the calling test, so a failed state query skips
  // configuring the line and prints the described failure.
  serial::close_port();
  serial::open_port(board.path());
  ASSERT_TRUE(serial::query_port_state()) << serial::describe(serial::last_port_failure());
  serial::configure_line();
  serial::set_read_timeout();
}

class Channel : public testing::Test {
 protected:
  // Closing after every test keeps one test's open port and its lock from blocking the next test,
  // which may use the same board path.
  void TearDown() override { serial::close_port(); }
};

TEST_F(Channel, EveryByteValueReachesTheBoardUnchanged) {
  sim::Board board({.silent = true});
  open_line(board);
  // The block holds one copy of the index in each byte, cut to eight bits, so a block longer than
  // 256 wraps from 255 back to 0.
  std::array<std::uint8_t, serial::block_size> block{};
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i);
  ASSERT_TRUE(serial::send_block(block));
  // Sending all 256 values one at a time after the block covers the single-byte path too. settle
  // lets the board take everything in before the comparison.
  for (int b = 0; b < 256; ++b) ASSERT_TRUE(serial::send_byte(static_cast<std::uint8_t>(b)));
  board.settle();

  std::vector<std::uint8_t> expected(block.begin(), block.end());
  for (int b = 0; b < 256; ++b) expected.push_back(static_cast<std::uint8_t>(b));
  // Echo, CR/LF mapping or XON/XOFF on the line would add, change or drop bytes.
  EXPECT_EQ(board.host_values(), expected);
}

TEST_F(Channel, EveryByteValueComesFromTheBoardUnchanged) {
  std::vector<std::uint8_t> all(256);
  // iota fills the bytes with 0, 1 … 255 in order.
  std::iota(all.begin(), all.end(), 0);
  sim::Board board;
  open_line(board);
  board.inject(all);
  std::vector<std::uint8_t> got;
  for (int i = 0; i < 256; ++i) {
    const Received r = serial::receive_byte();
    // The message gives how many bytes arrived before the first read that got no byte.
    ASSERT_EQ(r.status, Received::Status::byte) << "after " << i << " bytes";
    got.push_back(r.value);
  }
  EXPECT_EQ(got, all);
  // Once all 256 bytes are read, the next read must report nothing instead of repeating an earlier
  // byte.
  EXPECT_EQ(serial::receive_byte().status, Received::Status::nothing);
}

TEST_F(Channel, LineIsRaw115200EightNOne) {
  sim::Board board;
  open_line(board);
  // A second descriptor reads the settings the channel left on the line. O_NOCTTY keeps the
  // pseudo-terminal from becoming this process's controlling terminal.
  const int fd = ::open(board.path().c_str(), O_RDONLY | O_NOCTTY);
  ASSERT_GE(fd, 0);
  termios t{};
  ASSERT_EQ(::tcgetattr(fd, &t), 0);
  ::close(fd);
  // Echo, canonical line editing, signal keys and extended input processing must all be off.
  EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
  // No software flow control, no CR/NL translation and no stripping of the eighth bit on input.
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  // Masking size, parity and stop-bit flags together and expecting exactly CS8 checks eight data
  // bits, no parity and one stop bit in one comparison.
  EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB), tcflag_t{CS8});
  // CLOCAL ignores the modem control lines and CREAD turns the receiver on; both must be set.
  EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), tcflag_t{CLOCAL | CREAD});
  EXPECT_EQ(::cfgetospeed(&t), speed_t{B115200});
  EXPECT_EQ(::cfgetispeed(&t), speed_t{B115200});
}

termios settings_of(const std::string& path) {
  termios t{};
  // O_NONBLOCK keeps the open from waiting. The checks are EXPECT, so a failed open still returns
  // a zeroed termios and the caller goes on.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::tcgetattr(fd, &t), 0);
  ::close(fd);
  return t;
}

// A terminal given as the port (or a port another program set up) is left as
// it was found, not raw at another speed.
TEST_F(Channel, CloseGivesTheLineItsSettingsBack) {
  sim::Board board;
  const termios before = settings_of(board.path());
  open_line(board);
  // Without this change, equal settings after close would prove nothing about restoring them.
  ASSERT_NE(settings_of(board.path()).c_lflag, before.c_lflag);
  serial::close_port();
  const termios after = settings_of(board.path());
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(::cfgetospeed(&after), ::cfgetospeed(&before));
  EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
}

TEST_F(Channel, OpeningAgainReleasesThePortOpenBefore) {
  sim::Board first, second;
  open_line(first);
  // The second port is opened without closing the first, so any release of the first must come
  // from open_port itself.
  serial::open_port(second.path());
  ASSERT_TRUE(serial::query_port_state());
  const int fd = ::open(first.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  // LOCK_NB makes flock fail at once instead of waiting when another descriptor holds the lock.
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << "the first port's lock is still held";
  ::close(fd);
}

TEST_F(Channel, QueuedBytesComeOutOnePerCallInOrder) {
  sim::Board board;
  open_line(board);
  board.inject({0x01, 0xFF, 0x80});
  // The first call may wait for the bytes to cross; the others find them queued.
  std::vector<int> values;
  std::vector<int> attempts;
  for (int i = 0; i < 3; ++i) {
    const Received r = serial::receive_byte();
    ASSERT_TRUE(r.got());
    values.push_back(r.value);
    attempts.push_back(serial::last_receive_attempts());
  }
  EXPECT_EQ(values, (std::vector<int>{1, 255, 128}));
  // The first read's count is not checked, because it may need several attempts while the bytes
  // cross.
  EXPECT_EQ(attempts[1], 1);
  EXPECT_EQ(attempts[2], 1);
}

TEST_F(Channel, PortIsHeldExclusivelyAndFreedOnClose) {
  sim::Board board;
  open_line(board);
  const int other = ::open(board.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (other >= 0) {  // root may open past TIOCEXCL, but not past the lock
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);
  }
  serial::close_port();
  // After close, both the open and the lock must succeed, which shows that the exclusive flag and
  // the lock were both released.
  const int after = ::open(board.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(after, 0) << "the exclusive flag outlived close_port";
  EXPECT_EQ(::flock(after, LOCK_EX | LOCK_NB), 0);
  ::close(after);
}

// The channel's contract shared with the Windows suite, on the simulator's
// pseudo-terminal: a hang-up shows at the first read attempt.
class PosixRig final : public test::ChannelRig {
 public:
  // Both starts build a silent board; emplace replaces any board an earlier call built.
  void start_listener() override { board_.emplace(sim::BoardOptions{.silent = true}); }
  void start_silent_board() override { board_.emplace(sim::BoardOptions{.silent = true}); }
  void open_line() override { zapis::open_line(*board_); }
  std::vector<std::uint8_t> host_bytes(std::size_t count) override {
    // The loop settles up to 100 times until count bytes have arrived, then returns whatever is
    // there, which may be fewer, so the comparison is left to the contract.
    for (int i = 0; i < 100 && board_->host_values().size() < count; ++i) board_->settle();
    return board_->host_values();
  }
  void hang_up() override { board_->hang_up(); }
  int attempts_seeing_a_hang_up() const override { return 1; }
  std::chrono::milliseconds silent_wait_at_least() const override {
    return std::chrono::milliseconds{1000};
  }

 private:
  std::optional<sim::Board> board_;
};

using test::ChannelContract;

// Each row of channel_cases runs against a fresh rig with no board until the row starts one.
TEST_P(ChannelContract, HoldsOnThisPlatform) {
  PosixRig rig;
  GetParam().run(rig);
}

INSTANTIATE_TEST_SUITE_P(Channel, ChannelContract, testing::ValuesIn(test::channel_cases),
                         [](const auto& row) { return std::string(row.param.name); });

struct UnusableCase {
  const char* name;
  PortError kind;
  // The expected reason is this text with the device path appended.
  const char* reason_start;  // what the operator reads, before the device
  friend void PrintTo(const UnusableCase& c, std::ostream* os) { *os << c.name; }
};

class UnusablePort : public testing::TestWithParam<UnusableCase> {
 protected:
  void TearDown() override { serial::close_port(); }
};

TEST_P(UnusablePort, FailsTheStateQueryWithItsReason) {
  const UnusableCase& c = GetParam();
  test::TempDir dir;
  sim::Board board;
  std::string device;
  // -1 marks that no descriptor is held; only the busy case opens one, and it is closed at the
  // end.
  int holder = -1;
  switch (c.kind) {
    case PortError::not_found:
      // A name inside the fresh temporary directory that no file has.
      device = (dir / "ttyUSB9").string();
      break;
    case PortError::busy:
      device = board.path();
      // Another descriptor takes the exclusive lock first, so the channel finds the port busy.
      holder = ::open(device.c_str(), O_RDWR | O_NOCTTY);
      ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
      break;
    case PortError::not_serial:
      device = (dir / "not-a-port").string();
      // A regular file with three bytes exists and opens, but it is not a terminal.
      test::write_file(device, {1, 2, 3});
      break;
    default:
      // Any kind without a setup here fails the row instead of testing an empty device name.
      FAIL();
  }
  serial::open_port(device);
  // The failure shows at the state query, and the port is not left open after it.
  EXPECT_FALSE(serial::query_port_state());
  EXPECT_FALSE(serial::port_is_open());
  const serial::PortFailure& f = serial::last_port_failure();
  EXPECT_EQ(f.kind, c.kind);
  EXPECT_EQ(f.device, device);
  EXPECT_EQ(serial::describe(f), std::string(c.reason_start) + device);
  if (holder >= 0) ::close(holder);
}

INSTANTIATE_TEST_SUITE_P(Reasons, UnusablePort,
                         testing::Values(UnusableCase{"missing", PortError::not_found,
                                                      "Порт не найден: "},
                                         UnusableCase{"held_by_another_opener", PortError::busy,
                                                      "Порт занят другой программой: "},
                                         UnusableCase{"regular_file", PortError::not_serial,
                                                      "Не последовательный порт: "}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(PortNames, SlotsMapToLinuxDevicesUnlessOverridden) {
  ::unsetenv("ZAPIS_COM1");
  ::unsetenv("ZAPIS_COM5");
  ::unsetenv("ZAPIS_COM12");
  ::unsetenv("ZAPIS_COM13");
  ::setenv("ZAPIS_COM20", "/tmp/board", 1);
  const auto paths = serial::port_paths();
  EXPECT_EQ(paths[0], "/dev/ttyS0");
  EXPECT_EQ(paths[4], "/dev/ttyUSB0");
  EXPECT_EQ(paths[11], "/dev/ttyUSB7");
  EXPECT_EQ(paths[12], "/dev/ttyACM0");
  EXPECT_EQ(paths[19], "/tmp/board");
  EXPECT_EQ(serial::port_label(0), "COM1");
  EXPECT_EQ(serial::port_label(19), "COM20");
}

// A typed name counts as the slot it names, as the window's list and the
// command line read it; Windows' numbers go up to COM256.
TEST(PortNames, TypedNamesMapToTheirSlots) {
  // Names are case-insensitive and surrounding whitespace is ignored. Numbers run from 1 to 256
  // without leading zeros, and anything else, including spaces inside or other device names, gives
  // -1.
  const std::pair<const char*, int> cases[] = {
      {"COM1", 0},   {"com5", 4},     {"Com20", 19},  {" COM7 ", 6},   {"\tcom8\n", 7},
      {"COM21", 20}, {"COM256", 255}, {"COM257", -1}, {"COM0", -1},    {"COM05", -1},
      {"COM", -1},   {"COM5x", -1},   {"", -1},       {"   ", -1},     {"/dev/ttyUSB0", -1},
      {"LPT1", -1},  {"CON5", -1},    {"COM 5", -1},  {"COM1000", -1}, {"COM-1", -1}};
  for (const auto& [name, slot] : cases)
    EXPECT_EQ(serial::slot_of(name), slot) << '"' << name << '"';
}

// Past the list, Linux has only the devices the environment names.
TEST(PortNames, SlotsPastTheListNameOnlyWhatTheEnvironmentSets) {
  ::unsetenv("ZAPIS_COM21");
  ::setenv("ZAPIS_COM22", "/tmp/board22", 1);
  // Inside the list, port_path agrees with port_paths. Slot 20 is past the list and has no
  // variable, so it is empty, while slot 21 takes its variable.
  EXPECT_EQ(serial::port_path(4), serial::port_paths()[4]);
  EXPECT_EQ(serial::port_path(20), "");
  EXPECT_EQ(serial::port_path(21), "/tmp/board22");
  EXPECT_EQ(serial::port_path(-1), "");
  // Slots below 0 or above 255 have no path, but slot 255 still has its label.
  EXPECT_EQ(serial::port_path(256), "");
  EXPECT_EQ(serial::port_label(255), "COM256");
  ::unsetenv("ZAPIS_COM22");
}

TEST(PortNames, ReasonsReadAsTheOperatorNeedsThem) {
  const std::string dev = "/dev/ttyUSB0";
  // With no port selected, the reason has no device in it. The permission reason names the device
  // and the group the user needs.
  EXPECT_EQ(serial::describe({PortError::not_selected, "", 0, ""}), "Порт не выбран");
  EXPECT_EQ(serial::describe({PortError::no_permission, dev, 13, ""}),
            "Нет прав на порт /dev/ttyUSB0 (нужна группа dialout)");
}

}  // namespace
}  // namespace zapis
