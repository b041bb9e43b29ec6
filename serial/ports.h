// Which port is which: the serial ports a machine has, whether each can be
// used now, and what a USB adapter says it is (ids, maker, product, serial
// number), so an operator can tell the board's adapter from the others.
// ports_linux.cpp reads sysfs, ports_win32.cpp SetupAPI; the parsing of
// Windows' device ids and the operator's texts are portable (ports_common.cpp),
// and so is the walk through a sysfs tree (ports_sysfs.cpp, built on Linux
// only), which the tests run on trees of their own.
//
// Nothing here sends a byte. Only probe_port and list_ports open a port;
// port_details reads what the system keeps about a device and opens nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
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
// pseudo-terminal, a port Wine maps) comes back with only `device` set; the
// name and the state are list_ports' to fill (state stays none, unprobed).
PortInfo port_details(const std::string& device);

// The same for each of `devices`, in their order, with one look at the
// system for all of them (Windows lists its ports once, not once a device).
std::vector<PortInfo> port_details(std::span<const std::string> devices);

// Opens `device` through the channel and closes it again, sending nothing:
// none when it could be used, else the reason. Closes any port the channel
// had open first.
PortError probe_port(const std::string& device);

// Every port that exists, each probed, in order. Linux: the slots COM1 to
// COM20 as mapped (ZAPIS_COMn) whose device exists, then every ttyUSB and
// ttyACM device that no slot names (see unnamed_adapter_devices), with an
// empty name. Windows: every COM port the system's device list has (COM21
// and above too), by number; then, by number and with no details, the other
// COM names up to COM256 among the system's DOS device names (some virtual
// port drivers, the ports Wine found at its start), and any of the slots
// COM1 to COM20 whose open finds a device there (Wine opens a port linked
// after its start, but lists it nowhere). Closes any port the channel had
// open.
std::vector<PortInfo> list_ports();

// The adapter in one line, for the port list's tip and `zapis-cli ports`:
// "0403:6001 FT232R USB UART, серийный A50285BI" ("FTDI FT232R ..." when the
// product does not name its maker already); the friendly name where there
// are no ids; empty when nothing is known.
std::string adapter_text(const PortInfo& port);

// The port list's tip for an entry: the device, and on a second line the
// adapter_text when there is one: "/dev/ttyUSB0\n0403:6001 FT232R USB UART".
std::string port_tip(const PortInfo& port);

// The state in a word: "готов", "занят", "нет прав", "не последовательный
// порт", "нет устройства", "ошибка".
std::string_view state_text(PortError state);

// Vendor id, product id and serial number from a Windows hardware or
// instance id: "USB\VID_0403&PID_6001\A50285BI",
// "FTDIBUS\VID_0403+PID_6001+A50285BIA\0000". An instance id's last part is
// a serial number only where Windows took it from the device (no '&' in it).
// FTDI's bus driver adds the port's channel letter to the serial number;
// the serial comes back without it, as the chip reports it. Ids in any letter
// case; vendor_id 0 (and nothing else set) for an id with no USB ids.
UsbAdapter parse_windows_device_id(std::string_view id);

// Linux: the USB adapter behind the tty device `name` ("ttyUSB0"), found by
// following <sysfs_root>/class/tty/<name>/device up to the USB device that
// holds idVendor and idProduct; vendor_id 0 when there is none.
UsbAdapter usb_adapter_in_sysfs(std::string_view name, const std::filesystem::path& sysfs_root);

// Linux: the link in `by_id_folder` (/dev/serial/by-id) that points at
// `device` (both resolved), or empty; the first by name if several do.
std::string by_id_link(const std::string& device, const std::filesystem::path& by_id_folder);

// Linux: the ttyUSBn devices in `dev_folder` (/dev) by number, then the
// ttyACMn devices by number, less those that one of `slot_devices` resolves
// to (a slot may name one through a /dev/serial/by-id link).
std::vector<std::string> unnamed_adapter_devices(const std::filesystem::path& dev_folder,
                                                 std::span<const std::string> slot_devices);

}  // namespace zapis::serial
