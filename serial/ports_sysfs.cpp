// What Linux tells about a tty through sysfs and /dev, read with
// std::filesystem alone from roots given by the caller, so the same walk runs
// on the real /sys and on a test's tree. Compiled on every platform.
#include <algorithm>
#include <charconv>
#include <fstream>
#include <optional>
#include <set>
#include <tuple>

#include "serial/ports.h"

namespace zapis::serial {
namespace {

namespace fs = std::filesystem;

// A sysfs attribute: one line that the kernel ends with a line break.
// A missing file (a device that reports no serial number has no `serial`)
// reads as empty.
std::string attribute(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string text;
  std::getline(in, text);
  while (!text.empty() && (text.back() == '\r' || text.back() == ' ' || text.back() == '\t'))
    text.pop_back();
  return text;
}

// idVendor and idProduct hold four hex digits, lower case.
std::optional<std::uint16_t> hex_id(const std::string& text) {
  unsigned value = 0;
  const auto end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, 16);
  if (ec != std::errc{} || ptr != end || text.empty() || value > 0xFFFF) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::optional<fs::path> resolved(const fs::path& path) {
  std::error_code ec;
  fs::path real = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return real;
}

// Whether `dir` lies inside `root` (and is not `root` itself).
bool below(const fs::path& dir, const fs::path& root) {
  const auto [r, d] = std::mismatch(root.begin(), root.end(), dir.begin(), dir.end());
  return r == root.end() && d != dir.end();
}

// "ttyUSB12" with prefix "ttyUSB" is 12; anything else after the prefix is none.
std::optional<unsigned long> number_after(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix) || name.size() == prefix.size()) return std::nullopt;
  name.remove_prefix(prefix.size());
  unsigned long n = 0;
  const auto [ptr, ec] = std::from_chars(name.data(), name.data() + name.size(), n);
  if (ec != std::errc{} || ptr != name.data() + name.size()) return std::nullopt;
  return n;
}

}  // namespace

UsbAdapter usb_adapter_in_sysfs(std::string_view name, const fs::path& sysfs_root) {
  if (name.empty() || name.find('/') != std::string_view::npos) return {};
  const auto root = resolved(sysfs_root);
  // class/tty/<name> is itself a link into the devices tree, and `device`
  // is relative to where that lands: only the fully resolved path is the
  // device's folder. ttyUSB's device is the driver's own port folder (two
  // levels below the USB device), ttyACM's the USB interface (one level).
  auto dir = resolved(sysfs_root / "class" / "tty" / std::string(name) / "device");
  if (!root || !dir) return {};
  // Up to the first folder that holds the ids; a built-in port reaches the
  // top of the tree without one. The USB host's root hub above the adapter
  // has ids of its own, so the walk must stop at the first.
  for (fs::path d = *dir; below(d, *root); d = d.parent_path()) {
    std::error_code ec;
    if (!fs::exists(d / "idVendor", ec) || !fs::exists(d / "idProduct", ec)) continue;
    const auto vendor = hex_id(attribute(d / "idVendor"));
    const auto product = hex_id(attribute(d / "idProduct"));
    if (!vendor || !product) return {};
    UsbAdapter usb;
    usb.vendor_id = *vendor;
    usb.product_id = *product;
    usb.manufacturer = attribute(d / "manufacturer");
    usb.product = attribute(d / "product");
    usb.serial_number = attribute(d / "serial");
    return usb;
  }
  return {};
}

std::string by_id_link(const std::string& device, const fs::path& by_id_folder) {
  const auto target = resolved(device);
  if (!target) return {};
  std::vector<std::string> links;
  std::error_code ec;
  for (fs::directory_iterator it(by_id_folder, ec), end; !ec && it != end; it.increment(ec))
    if (resolved(it->path()) == target) links.push_back(it->path().string());
  std::sort(links.begin(), links.end());
  return links.empty() ? std::string{} : links.front();
}

std::vector<std::string> unnamed_adapter_devices(const fs::path& dev_folder,
                                                 std::span<const std::string> slot_devices) {
  std::set<fs::path> named;
  for (const std::string& device : slot_devices)
    if (const auto real = resolved(device)) named.insert(*real);
  // By kind, then by number: ttyUSB10 after ttyUSB9, as the kernel counts.
  std::vector<std::tuple<int, unsigned long, std::string>> found;
  std::error_code ec;
  for (fs::directory_iterator it(dev_folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    int kind = 0;
    std::optional<unsigned long> number = number_after(name, "ttyUSB");
    if (!number) {
      kind = 1;
      number = number_after(name, "ttyACM");
    }
    if (!number) continue;
    const auto real = resolved(it->path());
    if (real && named.count(*real)) continue;
    found.emplace_back(kind, *number, it->path().string());
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> devices;
  for (auto& entry : found) devices.push_back(std::move(std::get<2>(entry)));
  return devices;
}

}  // namespace zapis::serial
