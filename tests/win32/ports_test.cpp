// The port list under Wine: ports Wine maps through its dosdevices links,
// which its SetupAPI does not list, each probed, with what little is known.
#include <gtest/gtest.h>

#include <algorithm>

#include "linux_side.h"
#include "serial/ports.h"
#include "support.h"

namespace zapis::wintest {
namespace {

using serial::PortError;
using serial::PortInfo;

TEST(Ports, ListHasTheLinkedPortsByTheirNamesEachProbed) {
  // The checks below look for this board as COM5 and the plain file as COM6, so they rely on
  // board_com naming COM5.
  SimBoard board(board_com);
  // A plain file opens as a port does, so only the probe can tell it apart: it must come back as
  // not_serial.
  link_com_to_plain_file(board_com + 1);
  const std::vector<PortInfo> ports = serial::list_ports();
  const auto named = [&](const std::string& name) {
    return std::find_if(ports.begin(), ports.end(),
                        [&](const PortInfo& p) { return p.name == name; });
  };
  const auto com5 = named("COM5");
  ASSERT_NE(com5, ports.end());
  EXPECT_EQ(com5->device, "\\\\.\\COM5");
  EXPECT_EQ(com5->state, PortError::none);
  const auto com6 = named("COM6");
  ASSERT_NE(com6, ports.end());
  EXPECT_EQ(com6->device, "\\\\.\\COM6");
  EXPECT_EQ(com6->state, PortError::not_serial);
  // Iterators into the same vector compare by position, so COM5 must be listed before COM6.
  EXPECT_LT(com5, com6);  // by number
  // Probing each listed port opens it, and listing must leave none of them open.
  EXPECT_FALSE(serial::port_is_open());
}

TEST(Ports, DetailsOfAPortTheSystemKnowsNothingOfAreItsDeviceAlone) {
  link_com_to_plain_file(board_com + 1);
  const std::string devices[] = {"\\\\.\\COM6", "\\\\.\\COM200"};
  const std::vector<PortInfo> ports = serial::port_details(devices);
  ASSERT_EQ(ports.size(), 2u);
  for (std::size_t i = 0; i < ports.size(); ++i) {
    EXPECT_EQ(ports[i].device, devices[i]);
    EXPECT_EQ(ports[i].name, "");
    EXPECT_EQ(ports[i].usb.vendor_id, 0);
    EXPECT_EQ(ports[i].friendly_name, "");
    // With no name or description known, the tip falls back to the bare device path.
    EXPECT_EQ(serial::port_tip(ports[i]), devices[i]);
  }
}

}  // namespace
}  // namespace zapis::wintest
