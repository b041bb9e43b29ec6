// The port details on Windows: the system's device list (SetupAPI) for the
// COM ports its drivers registered, with what their drivers and ids say, and
// the DOS device names for the ports no driver registered there.
#include <windows.h>

#include <setupapi.h>
// initguid.h makes the headers after it define their GUIDs here rather than
// only declare them, so no GUID library has to be linked.
#include <initguid.h>

#include <devguid.h>

#include <algorithm>
#include <map>
#include <set>

#include "base/text_win32.h"
#include "serial/ports.h"

namespace zapis::serial {
namespace {

using win32::narrow;

// The COM port device interface, as ntddser.h has it; that header is the
// driver kit's and does not compile in a program.
constexpr GUID comport_interface{
    0x86e0d1e0, 0x8089, 0x11d0, {0x9c, 0xe4, 0x08, 0x00, 0x3e, 0x30, 0x1f, 0x73}};

// A device list from SetupAPI, destroyed with its owner.
class DeviceList {
 public:
  DeviceList(const GUID& guid, DWORD flags)
      : set_(SetupDiGetClassDevsW(&guid, nullptr, nullptr, flags)) {}
  ~DeviceList() {
    if (valid()) SetupDiDestroyDeviceInfoList(set_);
  }
  DeviceList(const DeviceList&) = delete;
  DeviceList& operator=(const DeviceList&) = delete;
  bool valid() const { return set_ != INVALID_HANDLE_VALUE; }
  HDEVINFO get() const { return set_; }

 private:
  HDEVINFO set_;
};

// A text property of a device; for a list of texts (the hardware ids) the
// first, which is the most specific. Empty when the driver gave none.
std::string property(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD which) {
  DWORD type = 0;
  DWORD needed = 0;
  SetupDiGetDeviceRegistryPropertyW(set, &device, which, &type, nullptr, 0, &needed);
  if (needed == 0) return {};
  // Two spare characters: the system does not promise the ending zeros.
  std::wstring text(needed / sizeof(wchar_t) + 2, L'\0');
  if (!SetupDiGetDeviceRegistryPropertyW(
          set, &device, which, &type, reinterpret_cast<PBYTE>(text.data()),
          static_cast<DWORD>(text.size() * sizeof(wchar_t)), nullptr) ||
      (type != REG_SZ && type != REG_MULTI_SZ))
    return {};
  return narrow(text.c_str());
}

std::string instance_id(HDEVINFO set, SP_DEVINFO_DATA& device) {
  DWORD needed = 0;
  SetupDiGetDeviceInstanceIdW(set, &device, nullptr, 0, &needed);
  if (needed == 0) return {};
  std::wstring id(needed + 1, L'\0');
  if (!SetupDiGetDeviceInstanceIdW(set, &device, id.data(), needed + 1, nullptr)) return {};
  return narrow(id.c_str());
}

// The COM name the port's driver was given ("COM5"), from the device's own
// registry key; the friendly name only shows it for people to read.
std::string port_name(HDEVINFO set, SP_DEVINFO_DATA& device) {
  const HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
  if (key == INVALID_HANDLE_VALUE) return {};
  wchar_t name[64] = {};
  DWORD size = sizeof name - sizeof(wchar_t);  // room for the ending zero
  DWORD type = 0;
  const LSTATUS read =
      RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<LPBYTE>(name), &size);
  RegCloseKey(key);
  if (read != ERROR_SUCCESS || type != REG_SZ) return {};
  return narrow(name);
}

// Every COM port in the system's device list, by its slot (0 for COM1).
std::map<int, PortInfo> registered_ports() {
  std::map<int, PortInfo> ports;
  const auto collect = [&ports](const GUID& guid, DWORD flags) {
    const DeviceList list(guid, flags);
    if (!list.valid()) return;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(list.get(), i, &device); ++i) {
      // The Ports class holds the printer ports too; names past COM256 are
      // none the program can select.
      const int slot = slot_of(port_name(list.get(), device));
      if (slot < 0 || ports.count(slot)) continue;
      PortInfo port;
      port.name = port_label(slot);
      port.device = port_path(slot);
      port.friendly_name = property(list.get(), device, SPDRP_FRIENDLYNAME);
      // The instance id carries the serial number where there is one (and
      // for FTDI's bus driver, the ids too); the hardware id has the ids
      // for every USB device.
      port.usb = parse_windows_device_id(instance_id(list.get(), device));
      if (port.usb.vendor_id == 0)
        port.usb = parse_windows_device_id(property(list.get(), device, SPDRP_HARDWAREID));
      if (port.usb.vendor_id != 0) {
        // What the driver's setup file says; Windows keeps no copy of the
        // device's own strings here.
        port.usb.manufacturer = property(list.get(), device, SPDRP_MFG);
        port.usb.product = property(list.get(), device, SPDRP_DEVICEDESC);
      }
      ports.emplace(slot, std::move(port));
    }
  };
  collect(comport_interface, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  // Some drivers (virtual ports, older adapters) put their ports only in the
  // Ports setup class, without the COM port interface.
  collect(GUID_DEVCLASS_PORTS, DIGCF_PRESENT);
  return ports;
}

// The slots of the COM names among the system's DOS device names, in order:
// names a driver made without registering a device in the device list
// (some virtual port drivers), and the ports Wine's mount manager found in
// the prefix's dosdevices folder when it started. A link made there later
// opens as a port all the same, but Wine does not list it.
std::set<int> dos_device_ports() {
  std::wstring names(16384, L'\0');
  for (;;) {
    const DWORD n = QueryDosDeviceW(nullptr, names.data(), static_cast<DWORD>(names.size()));
    if (n != 0) {
      names.resize(n);
      break;
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || names.size() > (1u << 22)) return {};
    names.resize(names.size() * 2);
  }
  std::set<int> slots;
  for (std::size_t at = 0; at < names.size();) {
    const std::size_t end = std::min(names.find(L'\0', at), names.size());
    if (end > at) {
      const int slot = slot_of(narrow(std::wstring_view(names).substr(at, end - at)));
      if (slot >= 0) slots.insert(slot);
    }
    at = end + 1;
  }
  return slots;
}

// The slot `device` opens: "\\.\COM5" and "COM5" are slot 4.
int slot_of_device(std::string_view device) {
  if (device.starts_with("\\\\.\\")) device.remove_prefix(4);
  return slot_of(device);
}

}  // namespace

PortInfo port_details(const std::string& device) {
  return port_details(std::span(&device, 1)).front();
}

std::vector<PortInfo> port_details(std::span<const std::string> devices) {
  const std::map<int, PortInfo> known = registered_ports();
  std::vector<PortInfo> ports;
  ports.reserve(devices.size());
  for (const std::string& device : devices) {
    PortInfo port;
    const auto found = known.find(slot_of_device(device));
    if (found != known.end()) {
      port = found->second;
      port.name.clear();  // named by list_ports, not here
    }
    port.device = device;
    ports.push_back(std::move(port));
  }
  return ports;
}

std::vector<PortInfo> list_ports() {
  std::map<int, PortInfo> known = registered_ports();
  std::vector<PortInfo> ports;
  for (auto& [slot, port] : known) {
    port.state = probe_port(port.device);
    ports.push_back(std::move(port));
  }
  // The rest as the scan finds them, by opening: the names the system
  // knows, whatever their state, and the slots' own names where something
  // opens.
  const std::set<int> named = dos_device_ports();
  std::set<int> others = named;
  for (int i = 0; i < port_count; ++i) others.insert(i);
  for (const int slot : others) {
    if (known.count(slot)) continue;
    PortInfo port;
    port.name = port_label(slot);
    port.device = port_path(slot);
    port.state = probe_port(port.device);
    if (port.state == PortError::not_found && !named.count(slot)) continue;
    ports.push_back(std::move(port));
  }
  return ports;
}

}  // namespace zapis::serial
