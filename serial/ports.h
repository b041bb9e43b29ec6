// Which port is which: the serial ports a machine has, whether each can be
// used now, and what a USB adapter says it is (ids, maker, product, serial
// number), so an operator can tell the board's adapter from the others.
// ports_linux.cpp reads sysfs, ports_win32.cpp SetupAPI; the parsing of
// Windows' device ids and the operator's texts are portable (ports_common.cpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "serial/channel.h"

namespace zapis::serial {

// What a USB adapter says it is; vendor_id 0 when the port is no USB device
// or its ids could not be read.
struct UsbAdapter {
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::string manufacturer;   // "FTDI"
  std::string product;        // "FT232R USB UART"
  std::string serial_number;  // "A50285BI"
};

struct PortInfo {
  std::string name;    // "COM5": the slot that names it, Windows' own name; empty if none
  std::string device;  // what is opened: "/dev/ttyUSB0", "\\.\COM5"
  // none: it can be used now; else why not (not_found, busy, no_permission,
  // not_serial, other), as opening it through the channel says.
  PortError state = PortError::none;
  UsbAdapter usb;
  std::string by_id;          // Linux: the /dev/serial/by-id/ link that points at it, if any
  std::string friendly_name;  // Windows: "USB Serial Port (COM5)", if the system gave one
};

// What the system tells about `device` without opening it: its adapter, its
// by-id link or friendly name. A device it knows nothing of (a
// pseudo-terminal, a port Wine maps) comes back with only `device` set.
PortInfo port_details(const std::string& device);

// Opens `device` through the channel and closes it again, sending nothing:
// none when it could be used, else the reason. Closes any port the channel
// had open first.
PortError probe_port(const std::string& device);

// Every port that exists, each probed, in order. Linux: the slots COM1 to
// COM20 as mapped (ZAPIS_COMn) whose device exists, then every ttyUSB and
// ttyACM device that no slot names. Windows: every COM port the system has
// (COM21 and above too), by number, then the slots' devices it did not list.
std::vector<PortInfo> list_ports();

// The adapter in one line, for the port list's tip and `zapis-cli ports`:
// "0403:6001 FT232R USB UART, серийный A50285BI" ("FTDI FT232R ..." when the
// product does not name its maker already); the friendly name where there
// are no ids; empty when nothing is known.
std::string adapter_text(const PortInfo& port);

// The state in a word: "готов", "занят", "нет прав", "не последовательный
// порт", "нет устройства", "ошибка".
std::string_view state_text(PortError state);

// Vendor id, product id and serial number from a Windows hardware or
// instance id: "USB\VID_0403&PID_6001\A50285BI",
// "FTDIBUS\VID_0403+PID_6001+A50285BIA\0000". An instance id's last part is
// a serial number only where Windows took it from the device (no '&' in it).
UsbAdapter parse_windows_device_id(std::string_view id);

// Linux: the USB adapter behind the tty device `name` ("ttyUSB0"), found by
// following <sysfs_root>/class/tty/<name>/device up to the USB device that
// holds idVendor and idProduct; vendor_id 0 when there is none.
UsbAdapter usb_adapter_in_sysfs(std::string_view name, const std::filesystem::path& sysfs_root);

// Linux: the link in `by_id_folder` (/dev/serial/by-id) that points at
// `device`, or empty.
std::string by_id_link(const std::string& device, const std::filesystem::path& by_id_folder);

}  // namespace zapis::serial
