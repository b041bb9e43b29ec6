// The port details on Linux: the adapters from sysfs, the stable names from
// /dev/serial/by-id (both kept by the kernel and udev, read without opening
// the device), and the list of ports from the slots and /dev.
#include <system_error>

#include "serial/ports.h"

namespace zapis::serial {
namespace {

namespace fs = std::filesystem;

const fs::path sysfs_root{"/sys"};
const fs::path by_id_folder{"/dev/serial/by-id"};
const fs::path dev_folder{"/dev"};

PortInfo probed(const std::string& device, std::string name) {
  PortInfo port = port_details(device);
  port.name = std::move(name);
  port.state = probe_port(device);
  return port;
}

}  // namespace

PortInfo port_details(const std::string& device) {
  PortInfo port;
  port.device = device;
  // A slot may name its device through a link (ZAPIS_COM5 set to a
  // /dev/serial/by-id/ name): sysfs knows the tty only by the name the link
  // leads to.
  std::error_code ec;
  const fs::path real = fs::canonical(device, ec);
  if (ec) return port;
  port.usb = usb_adapter_in_sysfs(real.filename().string(), sysfs_root);
  port.by_id = by_id_link(device, by_id_folder);
  return port;
}

std::vector<PortInfo> port_details(std::span<const std::string> devices) {
  std::vector<PortInfo> ports;
  ports.reserve(devices.size());
  for (const std::string& device : devices) ports.push_back(port_details(device));
  return ports;
}

std::vector<PortInfo> list_ports() {
  const auto paths = port_paths();
  std::vector<PortInfo> ports;
  for (int i = 0; i < port_count; ++i) {
    const std::string& device = paths[static_cast<std::size_t>(i)];
    // No adapter plugged in, or a by-id link left behind by one that was
    // unplugged: no port of this machine, not one that cannot be used.
    std::error_code ec;
    if (!fs::exists(device, ec)) continue;
    ports.push_back(probed(device, port_label(i)));
  }
  // An adapter past the slots' devices (ttyUSB8, a second ttyACM device
  // while a slot points elsewhere) still shows, so an operator can point a
  // slot at it.
  for (const std::string& device : unnamed_adapter_devices(dev_folder, paths))
    ports.push_back(probed(device, {}));
  return ports;
}

}  // namespace zapis::serial
