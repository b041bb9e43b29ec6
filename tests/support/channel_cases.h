// The channel's contract, one table of cases that the Linux suite (the
// simulator on a pseudo-terminal) and the Windows suite (under Wine, the
// simulator linked as a COM port) each run through a rig of their own: the
// same behaviour asked of both platform channels in the same words.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "serial/channel.h"

namespace zapis::test {

// What a platform's suite gives the cases: a board on a line the channel can
// open, and its hands on that line.
class ChannelRig {
 public:
  virtual ~ChannelRig() = default;
  // A board that never answers and records every byte the host writes.
  virtual void start_listener() = 0;
  // A board that never answers, whose end of the line can be pulled away.
  virtual void start_silent_board() = 0;
  // Opens and sets up the board's port as the connect procedure does.
  virtual void open_line() = 0;
  // Every byte the listener has got so far, once `count` have come (bytes
  // take their time to cross the line); what came when they do not.
  virtual std::vector<std::uint8_t> host_bytes(std::size_t count) = 0;
  // The silent board's end goes away as an unplugged adapter's, now or
  // during the wait that follows.
  virtual void hang_up() = 0;
  // Read attempts the wait that sees a hang-up may make at the most.
  virtual int attempts_seeing_a_hang_up() const = 0;
  // What a wait on a silent line takes at least (a lower bound only: the
  // attempts did wait, they were not empty returns).
  virtual std::chrono::milliseconds silent_wait_at_least() const = 0;
};

struct ChannelCase {
  const char* name;
  void (*run)(ChannelRig& rig);
  friend void PrintTo(const ChannelCase& c, std::ostream* os) { *os << c.name; }
};

namespace channel_case {

using serial::PortError;
using serial::Received;

inline void no_port(ChannelRig&) {
  serial::close_port();
  serial::close_port();  // a second close does nothing
  EXPECT_FALSE(serial::query_port_state());
  EXPECT_EQ(serial::last_port_failure().kind, PortError::not_selected);
  EXPECT_FALSE(serial::send_byte(0x55));
  const std::array<std::uint8_t, serial::block_size> block{};
  EXPECT_FALSE(serial::send_block(block));
  EXPECT_EQ(serial::receive_byte().status, Received::Status::nothing);
  EXPECT_EQ(serial::last_receive_attempts(), 0);
  EXPECT_FALSE(serial::port_is_open());
}

inline void closed_twice_opens_again(ChannelRig& rig) {
  rig.start_silent_board();
  rig.open_line();
  EXPECT_TRUE(serial::port_is_open());
  serial::close_port();
  serial::close_port();
  EXPECT_FALSE(serial::port_is_open());
  // A port still held, by the lock or by an exclusive open, would refuse this.
  rig.open_line();
  EXPECT_TRUE(serial::port_is_open());
}

inline void stop_refuses_sends_and_ends_waits(ChannelRig& rig) {
  rig.start_listener();
  rig.open_line();
  serial::request_stop();
  EXPECT_EQ(serial::receive_byte().status, Received::Status::nothing);
  EXPECT_EQ(serial::last_receive_attempts(), 0) << "a stopped wait makes no read attempt";
  EXPECT_FALSE(serial::send_byte(0x5A));
  EXPECT_EQ(serial::last_port_failure().kind, PortError::stopped);
  const std::array<std::uint8_t, serial::block_size> block{};
  EXPECT_FALSE(serial::send_block(block));
  EXPECT_EQ(serial::last_port_failure().kind, PortError::stopped);
  EXPECT_TRUE(serial::port_is_open()) << "kept for the close";
  serial::clear_stop_request();
  ASSERT_TRUE(serial::send_byte(0x55));
  // The byte sent after the stop was cleared, and nothing before it.
  EXPECT_EQ(rig.host_bytes(1), std::vector<std::uint8_t>{0x55});
}

inline void silent_line_waits_a_hundred_attempts(ChannelRig& rig) {
  rig.start_silent_board();
  rig.open_line();
  const auto start = std::chrono::steady_clock::now();
  const Received r = serial::receive_byte();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.status, Received::Status::nothing);
  EXPECT_EQ(r.value, 0);
  EXPECT_EQ(serial::last_receive_attempts(), serial::receive_attempts);
  EXPECT_GE(took, rig.silent_wait_at_least());
  EXPECT_TRUE(serial::port_is_open());
}

inline void hang_up_ends_the_wait_and_the_link(ChannelRig& rig) {
  rig.start_silent_board();
  rig.open_line();
  rig.hang_up();
  // The hang-up comes before or during one of these calls; that call ends
  // with it.
  Received r;
  for (int call = 0; call < 30 && r.status != Received::Status::lost; ++call)
    r = serial::receive_byte();
  EXPECT_EQ(r.status, Received::Status::lost);
  EXPECT_LE(serial::last_receive_attempts(), rig.attempts_seeing_a_hang_up());
  EXPECT_EQ(serial::last_port_failure().kind, PortError::lost);
  EXPECT_FALSE(serial::port_is_open());
  EXPECT_FALSE(serial::send_byte(0x5A));
  // Nothing is tried on a lost link again.
  EXPECT_EQ(serial::receive_byte().status, Received::Status::nothing);
  EXPECT_EQ(serial::last_receive_attempts(), 0);
}

}  // namespace channel_case

inline const ChannelCase channel_cases[] = {
    {"no_port", channel_case::no_port},
    {"closed_twice_opens_again", channel_case::closed_twice_opens_again},
    {"stop_refuses_sends_and_ends_waits", channel_case::stop_refuses_sends_and_ends_waits},
    {"silent_line_waits_a_hundred_attempts", channel_case::silent_line_waits_a_hundred_attempts},
    {"hang_up_ends_the_wait_and_the_link", channel_case::hang_up_ends_the_wait_and_the_link},
};

// The suites' fixture: each case leaves no stop request and no port behind.
class ChannelContract : public testing::TestWithParam<ChannelCase> {
 protected:
  void TearDown() override {
    serial::clear_stop_request();
    serial::close_port();
  }
};

}  // namespace zapis::test
