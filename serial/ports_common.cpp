// The parts of the port details that are the same on every platform: the
// operator's texts, the reading of Windows' device ids, and the probe.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "serial/ports.h"

namespace zapis::serial {
namespace {

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

bool starts_ignoring_case(std::string_view text, std::string_view start) {
  return text.size() >= start.size() && same_ignoring_case(text.substr(0, start.size()), start);
}

bool alphanumeric(char c) {
  return (c >= '0' && c <= '9') || (lower(c) >= 'a' && lower(c) <= 'z');
}

// Whether `word` stands in `text` as a word of its own, in any letter case:
// "Arduino" in "Arduino Uno", but "FT" not in "FT232R".
bool names_word(std::string_view text, std::string_view word) {
  if (word.empty()) return false;
  for (std::size_t at = 0; at + word.size() <= text.size(); ++at) {
    if (!same_ignoring_case(text.substr(at, word.size()), word)) continue;
    const bool starts = at == 0 || !alphanumeric(text[at - 1]);
    const std::size_t end = at + word.size();
    const bool ends = end == text.size() || !alphanumeric(text[end]);
    if (starts && ends) return true;
  }
  return false;
}

// Makers often give a longer name of themselves than their products do
// ("Arduino (www.arduino.cc)" makes "Arduino Uno", "Silicon Labs" makes
// "Silicon Labs CP210x ..."): the product names its maker when it has the
// maker's first word in it.
bool product_names_maker(std::string_view product, std::string_view maker) {
  const auto first = maker.find_first_not_of(' ');
  if (first == std::string_view::npos) return true;
  maker.remove_prefix(first);
  const auto end =
      std::find_if(maker.begin(), maker.end(), [](char c) { return !alphanumeric(c); });
  const std::string_view word = maker.substr(0, static_cast<std::size_t>(end - maker.begin()));
  return names_word(product, word.empty() ? maker : word);
}

std::string hex4(std::uint16_t value) {
  char text[5];
  std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(value));
  return text;
}

// Exactly four hex digits, as USB ids are written in Windows' device ids.
std::optional<std::uint16_t> parse_hex4(std::string_view text) {
  if (text.size() != 4) return std::nullopt;
  unsigned value = 0;
  for (const char c : text) {
    const char l = lower(c);
    unsigned digit = 0;
    if (l >= '0' && l <= '9')
      digit = static_cast<unsigned>(l - '0');
    else if (l >= 'a' && l <= 'f')
      digit = static_cast<unsigned>(l - 'a' + 10);
    else
      return std::nullopt;
    value = value * 16 + digit;
  }
  return static_cast<std::uint16_t>(value);
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

}  // namespace

std::string adapter_text(const PortInfo& port) {
  const UsbAdapter& usb = port.usb;
  if (usb.vendor_id == 0) return port.friendly_name;
  std::string text = hex4(usb.vendor_id) + ":" + hex4(usb.product_id);
  std::string name = usb.product;
  if (!usb.manufacturer.empty() && !product_names_maker(name, usb.manufacturer))
    name = name.empty() ? usb.manufacturer : usb.manufacturer + " " + name;
  if (!name.empty()) text += " " + name;
  if (!usb.serial_number.empty()) text += ", серийный " + usb.serial_number;
  return text;
}

std::string port_tip(const PortInfo& port) {
  const std::string adapter = adapter_text(port);
  return adapter.empty() ? port.device : port.device + "\n" + adapter;
}

std::string_view state_text(PortError state) {
  switch (state) {
    case PortError::none:
      return "готов";
    case PortError::busy:
      return "занят";
    case PortError::no_permission:
      return "нет прав";
    case PortError::not_serial:
      return "не последовательный порт";
    case PortError::not_found:
      return "нет устройства";
    default:
      return "ошибка";
  }
}

UsbAdapter parse_windows_device_id(std::string_view id) {
  // <enumerator>\<device>\<instance>: "USB\VID_0403&PID_6001\A50285BI". A
  // hardware id has no instance part and may carry more after the ids
  // ("&REV_0600"); an interface of a composite device adds "&MI_00".
  const std::vector<std::string_view> parts = split(id, '\\');
  if (parts.size() < 2) return {};
  // FTDI's own bus driver joins the ids and the serial number with '+'
  // where the USB enumerator uses '&'.
  const bool ftdi_bus = same_ignoring_case(parts[0], "FTDIBUS");
  const std::vector<std::string_view> fields = split(parts[1], ftdi_bus ? '+' : '&');
  std::optional<std::uint16_t> vendor, product;
  std::string_view ftdi_serial;
  for (const std::string_view field : fields) {
    if (starts_ignoring_case(field, "VID_"))
      vendor = parse_hex4(field.substr(4));
    else if (starts_ignoring_case(field, "PID_"))
      product = parse_hex4(field.substr(4));
    else if (ftdi_bus && vendor && product && ftdi_serial.empty())
      ftdi_serial = field;
  }
  if (!vendor || !product) return {};
  UsbAdapter usb;
  usb.vendor_id = *vendor;
  usb.product_id = *product;
  // Windows makes up an instance id of its own, with '&' in it, for a device
  // that reports no serial number (or for each interface of a composite
  // device); only an instance part without '&' is the device's own serial.
  if (ftdi_bus) {
    // The bus driver adds the port's channel, 'A' to 'D', to the chip's
    // serial number ("A50285BI" becomes "A50285BIA", a dual chip's ports
    // "FT4ABC12A" and "FT4ABC12B"). Taken off, the number is the one on the
    // adapter's label, and the one Linux shows for the same adapter.
    if (ftdi_serial.find('&') == std::string_view::npos && ftdi_serial.size() > 1 &&
        ftdi_serial.back() >= 'A' && ftdi_serial.back() <= 'D')
      ftdi_serial.remove_suffix(1);
    if (ftdi_serial.find('&') == std::string_view::npos) usb.serial_number = ftdi_serial;
  } else if (same_ignoring_case(parts[0], "USB") && parts.size() >= 3 &&
             parts[2].find('&') == std::string_view::npos) {
    usb.serial_number = parts[2];
  }
  return usb;
}

PortError probe_port(const std::string& device) {
  // The same open and state query a scan makes, so the reasons are the
  // channel's own: nothing is set on the line and nothing is sent.
  open_port(device);
  const PortError state = query_port_state() ? PortError::none : last_port_failure().kind;
  close_port();
  return state;
}

}  // namespace zapis::serial
