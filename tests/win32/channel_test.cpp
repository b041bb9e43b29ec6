// The Win32 channel under Wine, against the simulated board on a Linux
// pseudo-terminal that the prefix links as a COM port: the connect outcomes,
// the bytes both ways, the read attempts, a hang-up, the line's settings put
// back on close and a stop request.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

#include "base/text_win32.h"
#include "linux_side.h"
#include "protocol/connect.h"
#include "protocol/wire.h"
#include "serial/channel.h"
#include "support.h"
#include "support/channel_cases.h"

namespace zapis::wintest {
namespace {

using protocol::ConnectOutcome;
using serial::PortError;
using serial::Received;

const Lines connecting_then_error{"Подключение...", "Ошибка"};
const Lines presence{"Подключение...", "Запрос...", "Подключено"};
Lines no_answer(const char* byte) {
  return {"Подключение...", "Запрос...", "Устройство не отвечает", byte};
}

// Opens and sets up the port as a connect does, without the greeting.
void open_and_set_up(int com) {
  serial::open_port(serial::port_paths()[static_cast<std::size_t>(com - 1)]);
  ASSERT_TRUE(serial::query_port_state()) << serial::describe(serial::last_port_failure());
  serial::configure_line();
  serial::set_read_timeout();
}

enum class Setup { board, nothing_linked, regular_file, no_selection };

struct ConnectCase {
  const char* name;
  Setup setup;
  std::vector<std::string> board_options;
  ConnectOutcome outcome;
  Lines lines;
  PortError reason;
  bool enabled;  // the upload buttons
  friend void PrintTo(const ConnectCase& c, std::ostream* os) { *os << c.name; }
};

class Connect : public testing::TestWithParam<ConnectCase> {
 protected:
  void TearDown() override { serial::close_port(); }
};

TEST_P(Connect, LogsItsOutcome) {
  const ConnectCase& c = GetParam();
  // COM9 has no link at all in the test prefix; COM8 is linked to a file.
  std::optional<SimBoard> board;
  RecordingWindow window{board_slot};
  switch (c.setup) {
    case Setup::board:
      board.emplace(board_com, c.board_options);
      break;
    case Setup::nothing_linked:
      window.selected = 8;
      break;
    case Setup::regular_file:
      link_com_to_plain_file(8);
      window.selected = 7;
      break;
    case Setup::no_selection:
      board.emplace(board_com);
      window.selected = -1;
      break;
  }

  EXPECT_EQ(protocol::connect_board(window), c.outcome);
  EXPECT_EQ(window.lines, c.lines);
  EXPECT_EQ(serial::last_port_failure().kind, c.reason)
      << serial::describe(serial::last_port_failure());
  EXPECT_EQ(window.enable_calls, c.enabled ? 1 : 0);
  // The system's own code and words come with the reason, taken at the call.
  if (c.reason == PortError::not_found) {
    EXPECT_EQ(serial::last_port_failure().os_code, ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(serial::last_port_failure().os_text.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Outcomes, Connect,
                         testing::Values(ConnectCase{"present",
                                                     Setup::board,
                                                     {},
                                                     ConnectOutcome::connected,
                                                     presence,
                                                     PortError::none,
                                                     true},
                                         ConnectCase{"silent",
                                                     Setup::board,
                                                     {"--silent"},
                                                     ConnectOutcome::no_reply,
                                                     no_answer("0"),
                                                     PortError::none,
                                                     false},
                                         ConnectCase{"reply_ff",
                                                     Setup::board,
                                                     {"--greeting-reply", "ff"},
                                                     ConnectOutcome::no_reply,
                                                     no_answer("255"),
                                                     PortError::none,
                                                     false},
                                         ConnectCase{"reply_attention",
                                                     Setup::board,
                                                     {"--greeting-reply", "55"},
                                                     ConnectOutcome::no_reply,
                                                     no_answer("85"),
                                                     PortError::none,
                                                     false},
                                         ConnectCase{"nothing_linked",
                                                     Setup::nothing_linked,
                                                     {},
                                                     ConnectOutcome::port_unusable,
                                                     connecting_then_error,
                                                     PortError::not_found,
                                                     false},
                                         ConnectCase{"plain_file",
                                                     Setup::regular_file,
                                                     {},
                                                     ConnectOutcome::port_unusable,
                                                     connecting_then_error,
                                                     PortError::not_serial,
                                                     false},
                                         ConnectCase{"no_selection",
                                                     Setup::no_selection,
                                                     {},
                                                     ConnectOutcome::port_unusable,
                                                     connecting_then_error,
                                                     PortError::not_selected,
                                                     false}),
                         [](const testing::TestParamInfo<ConnectCase>& row) {
                           return std::string(row.param.name);
                         });

TEST(ConnectAgain, SilentBoardIsNotTakenForPresentByTheLastBoardsReply) {
  SimBoard present(board_com);
  SimBoard silent(board_com + 1, {"--silent"});
  RecordingWindow window{board_slot};
  ASSERT_EQ(protocol::connect_board(window), ConnectOutcome::connected);
  window.lines.clear();
  window.selected = board_slot + 1;
  EXPECT_EQ(protocol::connect_board(window), ConnectOutcome::no_reply);
  EXPECT_EQ(window.lines, no_answer("0"));
  serial::close_port();
}

TEST(ConnectAgain, GreetingIsTheEndByteThenAttentionAndTheEndByteAfterNoReply) {
  LineTap tap(board_com);
  RecordingWindow window{board_slot};
  EXPECT_EQ(protocol::connect_board(window), ConnectOutcome::no_reply);
  serial::close_port();
  EXPECT_EQ(tap.bytes_when(3),
            (Bytes{protocol::end_byte, protocol::attention, protocol::end_byte}));
}

TEST(Port, PathsAreTheDeviceNamesOfCom1ToCom20) {
  const auto paths = serial::port_paths();
  EXPECT_EQ(paths[0], "\\\\.\\COM1");
  EXPECT_EQ(paths[4], "\\\\.\\COM5");
  EXPECT_EQ(paths[9], "\\\\.\\COM10");
  EXPECT_EQ(paths[19], "\\\\.\\COM20");
}

// The channel's contract shared with the Linux suite, under Wine: the
// listener is a line tap, the silent board the simulator, which is unplugged
// from the Linux side while a wait runs (a hang-up can take Wine some read
// attempts to see, but never the whole wait).
class WineRig final : public test::ChannelRig {
 public:
  ~WineRig() override {
    if (unplug_.joinable()) unplug_.join();
  }
  void start_listener() override { tap_.emplace(board_com); }
  void start_silent_board() override {
    board_.emplace(board_com, std::vector<std::string>{"--silent"});
  }
  void open_line() override { open_and_set_up(board_com); }
  std::vector<std::uint8_t> host_bytes(std::size_t count) override {
    return tap_->bytes_when(count);
  }
  void hang_up() override {
    unplug_ = std::thread([this] {
      std::this_thread::sleep_for(std::chrono::milliseconds{300});
      board_->hang_up();
    });
  }
  int attempts_seeing_a_hang_up() const override { return serial::receive_attempts - 1; }
  std::chrono::milliseconds silent_wait_at_least() const override {
    return std::chrono::milliseconds{500};
  }

 private:
  std::optional<LineTap> tap_;
  std::optional<SimBoard> board_;
  std::thread unplug_;
};

using test::ChannelContract;

TEST_P(ChannelContract, HoldsOnThisPlatform) {
  WineRig rig;
  GetParam().run(rig);
  serial::close_port();
}

INSTANTIATE_TEST_SUITE_P(Channel, ChannelContract, testing::ValuesIn(test::channel_cases),
                         [](const auto& row) { return std::string(row.param.name); });

// The line settings of a COM port, as the next program to open it finds them;
// `change`, when given, sets them for that program.
DCB line_as_found(int com, void (*change)(DCB&) = nullptr) {
  const std::wstring path = win32::widen(serial::port_paths()[static_cast<std::size_t>(com - 1)]);
  const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(GetCommState(h, &dcb));
  if (change) {
    change(dcb);
    EXPECT_TRUE(SetCommState(h, &dcb));
  }
  CloseHandle(h);
  return dcb;
}

// The speed and the flow control: Wine keeps a port's time-outs with each open
// handle, not with the device, and a pseudo-terminal under Wine keeps no
// character size or parity of its own, so what the close puts back of those
// shows only on Windows.
TEST(Port, ALineSetUpByAConnectIsFoundAsItWasAfterTheClose) {
  SimBoard board(board_com);
  // As another program might have left the line: nothing as the channel sets it.
  line_as_found(board_com, [](DCB& dcb) {
    dcb.BaudRate = CBR_9600;
    dcb.fOutX = TRUE;
    dcb.fInX = TRUE;
  });
  const DCB before = line_as_found(board_com);
  ASSERT_EQ(before.BaudRate, DWORD{CBR_9600});
  ASSERT_TRUE(before.fOutX && before.fInX);

  std::vector<std::string> refusals;
  serial::set_setup_hook([&](std::string_view line) { refusals.emplace_back(line); });
  RecordingWindow window{board_slot};
  ASSERT_EQ(protocol::connect_board(window), ConnectOutcome::connected);
  serial::close_port();
  serial::set_setup_hook({});
  EXPECT_EQ(refusals, std::vector<std::string>{});

  const DCB after = line_as_found(board_com);
  EXPECT_EQ(after.BaudRate, before.BaudRate);
  EXPECT_EQ(after.fOutX, before.fOutX);
  EXPECT_EQ(after.fInX, before.fInX);
}

TEST(Transfer, EveryByteValuePassesUnchangedBothWays) {
  // The board sends its stray bytes before each reply of an upload: here all
  // 256 values, 0x11 and 0x13 (XON, XOFF) and 0x0D, 0x0A and 0x00 among them.
  std::string stray;
  Bytes all;
  for (int v = 0; v < 256; ++v) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02x", v);
    stray += (v ? "," : "") + std::string(hex);
    all.push_back(static_cast<std::uint8_t>(v));
  }
  SimBoard board(board_com, {"--stray", stray});
  open_and_set_up(board_com);

  auto expect_reply = [&](std::uint8_t reply) {
    Bytes got;
    for (std::size_t i = 0; i < all.size() + 1; ++i) {
      const Received r = serial::receive_byte();
      ASSERT_EQ(r.status, Received::Status::byte) << "after " << got.size() << " bytes";
      got.push_back(r.value);
      // Bytes already waiting come one a call, each in a single attempt.
      if (i > 0) {
        EXPECT_EQ(serial::last_receive_attempts(), 1) << "byte " << i;
      }
    }
    Bytes expected = all;
    expected.push_back(reply);
    EXPECT_EQ(got, expected);
  };

  // A siren upload of one block, made of every byte value twice.
  ASSERT_TRUE(serial::send_byte(protocol::siren_command));
  expect_reply(protocol::ready_reply);
  ASSERT_TRUE(protocol::send_block_count(1));
  expect_reply(protocol::start_reply);
  std::array<std::uint8_t, serial::block_size> block{};
  for (std::size_t i = 0; i < block.size(); ++i)
    block[i] = static_cast<std::uint8_t>(255 - i % 256);
  ASSERT_TRUE(serial::send_block(block));
  expect_reply(protocol::ready_reply);
  expect_reply(protocol::block_done_reply);
  serial::close_port();

  board.stop();
  EXPECT_EQ(board.received("SIREN"), Bytes(block.begin(), block.end()));
}

TEST(Transfer, AWriteTheLineDoesNotTakeEndsWithinItsBound) {
  SimBoard board(board_com);
  open_and_set_up(board_com);
  board.freeze();
  // The terminal takes some kilobytes and then no more; each block after
  // that must come back as not taken instead of holding the caller.
  const std::array<std::uint8_t, serial::block_size> block{};
  bool taken = true;
  for (int i = 0; i < 1000 && taken; ++i) taken = serial::send_block(block);
  EXPECT_FALSE(taken);
  EXPECT_EQ(serial::last_port_failure().kind, PortError::timed_out);
  EXPECT_TRUE(serial::port_is_open());  // a slow line is not a lost one
  serial::close_port();
}

}  // namespace
}  // namespace zapis::wintest
