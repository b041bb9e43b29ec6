// The port scan over twenty slots pointed at test devices.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "protocol/scan.h"
#include "serial/channel.h"
#include "sim/board.h"
#include "support.h"

namespace zapis {
namespace {

using Lines = std::vector<std::string>;

class Scan : public testing::Test {
 protected:
  void SetUp() override {
    test::isolate_slots();
    // The window starts out holding unrelated text, so each expected list also shows that scancom
    // replaces what the window held.
    window.lines = {"Memo1", "typed by the operator"};
  }
  test::RecordingWindow window;
};

TEST_F(Scan, WithNoPortListsOnlyTheHeadingAndDashes) {
  protocol::scancom(window);
  // With no slot pointed anywhere, the list still keeps its heading and its dashed closing line.
  EXPECT_EQ(window.lines, (Lines{"Доступные порты", "-------------"}));
}

TEST_F(Scan, ListsEachUsablePortInOrderAndLeavesNoneOpen) {
  sim::Board com3, com7;
  test::TempDir dir;
  // Slot n is listed as COM(n+1), so slot 6 gives COM7 and slot 2 gives COM3; though pointed in
  // reverse order, they come out by slot number.
  test::point(6, com7.path());
  test::point(2, com3.path());
  test::write_file(dir / "file", {0});
  test::point(9, (dir / "file").string());  // opens, but is no serial port
  test::point(10, dir.path().string());     // a folder
  protocol::scancom(window);
  EXPECT_EQ(window.lines, (Lines{"Доступные порты", "COM3", "COM7", "-------------"}));
  EXPECT_FALSE(serial::port_is_open());
  // Nothing is sent on a scanned port.
  com3.settle();
  EXPECT_TRUE(com3.host_values().empty());
  // And each is free again for any other program.
  const int fd = ::open(com7.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  // A non-blocking exclusive flock succeeds only while no other descriptor holds one, so success
  // shows the scan released its lock.
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  ::close(fd);
}

TEST_F(Scan, APortLeftOpenIsClosedBeforeTheProbes) {
  sim::Board board;
  test::point(4, board.path());
  serial::open_port(board.path());
  // The port is open before the scan; COM5 being listed, and its lock free afterward, show scancom
  // closed it first.
  ASSERT_TRUE(serial::query_port_state());
  protocol::scancom(window);
  EXPECT_EQ(window.lines, (Lines{"Доступные порты", "COM5", "-------------"}));
  EXPECT_FALSE(serial::port_is_open());
  const int fd = ::open(board.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << "the port's lock outlived the scan";
  ::close(fd);
}

TEST_F(Scan, PortHeldByAnotherProgramIsNotListed) {
  sim::Board held, free_board;
  test::point(0, held.path());
  test::point(19, free_board.path());
  const int holder = ::open(held.path().c_str(), O_RDWR | O_NOCTTY);
  // The lock stays held until the close after the scan, so slot 0 (COM1) is busy throughout while
  // slot 19 shows as COM20.
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  protocol::scancom(window);
  ::close(holder);
  EXPECT_EQ(window.lines, (Lines{"Доступные порты", "COM20", "-------------"}));
}

}  // namespace
}  // namespace zapis
