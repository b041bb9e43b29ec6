// The port details: the operator's texts (the adapter's line, the tip, the
// state as the port list says it), Windows' device ids, the sysfs walk
// and the by-id links on trees shaped like the real ones, and the port list
// over slots pointed at pseudo-terminals and things that are none.
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>

#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

#include "serial/ports.h"
#include "sim/board.h"
#include "support.h"

namespace zapis {
namespace {

namespace fs = std::filesystem;
using serial::PortError;
using serial::PortInfo;
using serial::UsbAdapter;

// --- The adapter in one line, and the port list's tip -------------------------------

struct AdapterCase {
  const char* name;
  PortInfo port;
  const char* adapter;
  const char* tip;
};
void PrintTo(const AdapterCase& row, std::ostream* os) {
  *os << row.name;
}

PortInfo usb_port(const char* device, UsbAdapter usb) {
  return PortInfo{.device = device, .usb = std::move(usb)};
}

class AdapterText : public testing::TestWithParam<AdapterCase> {};

TEST_P(AdapterText, SaysWhatTheAdapterIsAndTheTipPutsItUnderTheDevice) {
  const AdapterCase& c = GetParam();
  EXPECT_EQ(serial::adapter_text(c.port), c.adapter);
  EXPECT_EQ(serial::port_tip(c.port), c.tip);
}

INSTANTIATE_TEST_SUITE_P(
    Ports, AdapterText,
    testing::Values(
        AdapterCase{"product_and_serial",
                    usb_port("/dev/ttyUSB0", {0x0403, 0x6001, "", "FT232R USB UART", "A50285BI"}),
                    "0403:6001 FT232R USB UART, серийный A50285BI",
                    "/dev/ttyUSB0\n0403:6001 FT232R USB UART, серийный A50285BI"},
        AdapterCase{
            "maker_before_product",
            usb_port("/dev/ttyUSB0", {0x0403, 0x6001, "FTDI", "FT232R USB UART", "A50285BI"}),
            "0403:6001 FTDI FT232R USB UART, серийный A50285BI",
            "/dev/ttyUSB0\n0403:6001 FTDI FT232R USB UART, серийный A50285BI"},
        // Hex in lower case; a maker the product already names is not said twice.
        AdapterCase{"product_names_its_maker",
                    usb_port("/dev/ttyACM0", {0x10C4, 0xEA60, "Silicon Labs",
                                              "silicon labs CP2102 USB to UART", "0001"}),
                    "10c4:ea60 silicon labs CP2102 USB to UART, серийный 0001",
                    "/dev/ttyACM0\n10c4:ea60 silicon labs CP2102 USB to UART, серийный 0001"},
        AdapterCase{"maker_longer_than_in_product",
                    usb_port("/dev/ttyACM0",
                             {0x2341, 0x0043, "Arduino (www.arduino.cc)", "Arduino Uno", ""}),
                    "2341:0043 Arduino Uno", "/dev/ttyACM0\n2341:0043 Arduino Uno"},
        AdapterCase{"maker_without_product",
                    usb_port("/dev/ttyUSB1", {0x1A86, 0x7523, "wch.cn", "", ""}),
                    "1a86:7523 wch.cn", "/dev/ttyUSB1\n1a86:7523 wch.cn"},
        AdapterCase{"ids_only", usb_port("\\\\.\\COM7", {0x067B, 0x2303, "", "", ""}), "067b:2303",
                    "\\\\.\\COM7\n067b:2303"},
        // The ids say more than a friendly name, which only repeats the COM name.
        AdapterCase{"ids_over_friendly_name",
                    PortInfo{.device = "\\\\.\\COM5",
                             .usb = {0x0403, 0x6001, "FTDI", "USB Serial Port", "A50285BI"},
                             .friendly_name = "USB Serial Port (COM5)"},
                    "0403:6001 FTDI USB Serial Port, серийный A50285BI",
                    "\\\\.\\COM5\n0403:6001 FTDI USB Serial Port, серийный A50285BI"},
        AdapterCase{
            "friendly_name_without_ids",
            PortInfo{.device = "\\\\.\\COM1", .friendly_name = "Communications Port (COM1)"},
            "Communications Port (COM1)", "\\\\.\\COM1\nCommunications Port (COM1)"},
        AdapterCase{"nothing_known", PortInfo{.device = "/dev/pts/3"}, "", "/dev/pts/3"}),
    [](const auto& row) { return std::string(row.param.name); });

// --- The state a user reads in zapis-cli's port list ------------------------------

// A port in some state, made for real, and the words of its line in the list.
struct StateCase {
  const char* name;
  const char* state;  // the words after the device
  // Makes the port in `dir` and gives its device; `board` is a simulated
  // board the case may use.
  std::function<std::string(const test::TempDir& dir, sim::Board& board)> make;
  bool held = false;            // open and locked by another program
  bool without_rights = false;  // listed by a user who may not open it
};
void PrintTo(const StateCase& row, std::ostream* os) {
  *os << row.name;
}

// The status of a run as nobody who may not reach zapis-cli at all: a
// checkout in a folder closed to other users (mktemp -d makes one).
constexpr int cannot_reach_program = 123;

// Runs zapis-cli ports with its stdout in `out`. Without rights to the port,
// root (who opens every device) runs it as nobody, and another user takes
// away its own rights to `device`.
int run_ports(const std::filesystem::path& out, bool without_rights, const std::string& device) {
  if (without_rights && ::geteuid() != 0 && ::chmod(device.c_str(), 0) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::dup2(fd, 1) < 0) ::_exit(120);
    if (without_rights && ::geteuid() == 0) {
      const gid_t nogroup = 65534;
      if (::setgroups(0, nullptr) != 0 || ::setgid(nogroup) != 0 || ::setuid(65534) != 0)
        ::_exit(121);
    }
    char* const argv[] = {const_cast<char*>(ZAPIS_CLI), const_cast<char*>("ports"), nullptr};
    ::execv(ZAPIS_CLI, argv);
    ::_exit(errno == EACCES ? cannot_reach_program : 122);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> w;
  std::istringstream in(line);
  for (std::string word; in >> word;) w.push_back(word);
  return w;
}

// Holds the device open and locked, as another program holding the port does.
class Holder {
 public:
  explicit Holder(const std::string& device)
      : fd_(::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {
    if (fd_ >= 0) ::flock(fd_, LOCK_EX | LOCK_NB);
  }
  ~Holder() {
    if (fd_ >= 0) ::close(fd_);
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

 private:
  int fd_;
};

class PortState : public testing::TestWithParam<StateCase> {};

TEST_P(PortState, ListLineSaysItInWords) {
  const StateCase& c = GetParam();
  test::isolate_slots();
  test::TempDir dir;
  sim::Board board;
  const std::string device = c.make(dir, board);
  std::optional<Holder> holder;
  if (c.held) holder.emplace(device);
  test::point(4, device);
  const auto out = dir / "out";
  const int status = run_ports(out, c.without_rights, device);
  if (status == cannot_reach_program)
    GTEST_SKIP() << "nobody may not run " << ZAPIS_CLI << ": a folder on its path is closed";
  ASSERT_EQ(status, 0);
  std::ifstream listed(out);
  std::string first;
  std::getline(listed, first);
  std::vector<std::string> expected{"COM5", device};
  for (const std::string& w : words(c.state)) expected.push_back(w);
  EXPECT_EQ(words(first), expected) << first;
}

std::string the_board(const test::TempDir&, sim::Board& board) {
  return board.path();
}
std::string plain_file(const test::TempDir& dir, sim::Board&) {
  test::write_file(dir / "plain", {0x5A});
  return (dir / "plain").string();
}

INSTANTIATE_TEST_SUITE_P(
    Ports, PortState,
    testing::Values(StateCase{"board", "готов", the_board},
                    StateCase{"held_by_another_program", "занят", the_board, true},
                    StateCase{"plain_file", "не последовательный порт", plain_file},
                    StateCase{
                        "folder", "не последовательный порт",
                        [](const test::TempDir& dir, sim::Board&) { return dir.path().string(); }},
                    StateCase{"no_rights", "нет прав", the_board, false, true}),
    [](const auto& row) { return std::string(row.param.name); });

// --- Windows' device ids ----------------------------------------------------------

struct DeviceIdCase {
  const char* name;
  const char* id;
  std::uint16_t vendor, product;
  const char* serial;
};
void PrintTo(const DeviceIdCase& row, std::ostream* os) {
  *os << row.name;
}

class WindowsDeviceId : public testing::TestWithParam<DeviceIdCase> {};

TEST_P(WindowsDeviceId, GivesTheIdsAndOnlyARealSerialNumber) {
  const DeviceIdCase& c = GetParam();
  const UsbAdapter usb = serial::parse_windows_device_id(c.id);
  EXPECT_EQ(usb.vendor_id, c.vendor);
  EXPECT_EQ(usb.product_id, c.product);
  EXPECT_EQ(usb.serial_number, c.serial);
  EXPECT_EQ(usb.manufacturer, "");
  EXPECT_EQ(usb.product, "");
}

INSTANTIATE_TEST_SUITE_P(
    Ports, WindowsDeviceId,
    testing::Values(
        DeviceIdCase{"ftdi_usb_instance", R"(USB\VID_0403&PID_6001\A50285BI)", 0x0403, 0x6001,
                     "A50285BI"},
        // The bus driver's channel letter comes off the serial number.
        DeviceIdCase{"ftdi_bus_instance", R"(FTDIBUS\VID_0403+PID_6001+A50285BIA\0000)", 0x0403,
                     0x6001, "A50285BI"},
        DeviceIdCase{"ftdi_bus_second_channel", R"(FTDIBUS\VID_0403+PID_6010+FT4ABC12B\0000)",
                     0x0403, 0x6010, "FT4ABC12"},
        // No serial number on the chip: Windows' own instance, not a serial.
        DeviceIdCase{"ch340_without_serial", R"(USB\VID_1A86&PID_7523\5&2B1C4E8F&0&2)", 0x1A86,
                     0x7523, ""},
        DeviceIdCase{"cp210x", R"(USB\VID_10C4&PID_EA60\0001)", 0x10C4, 0xEA60, "0001"},
        DeviceIdCase{"cdc_acm_interface_of_composite",
                     R"(USB\VID_2341&PID_0043&MI_00\6&3A757E2F&0&0000)", 0x2341, 0x0043, ""},
        DeviceIdCase{"hardware_id_with_revision", R"(USB\VID_0403&PID_6001&REV_0600)", 0x0403,
                     0x6001, ""},
        DeviceIdCase{"lower_case", R"(usb\vid_10c4&pid_ea60\0001)", 0x10C4, 0xEA60, "0001"},
        DeviceIdCase{"built_in_port", R"(ACPI\PNP0501\0)", 0, 0, ""},
        DeviceIdCase{
            "bluetooth_port",
            R"(BTHENUM\{00001101-0000-1000-8000-00805F9B34FB}_LOCALMFG&0002\7&1B2C3D4E&0&000000000000_00000000)",
            0, 0, ""},
        DeviceIdCase{"ids_not_hex", R"(USB\VID_04G3&PID_6001\A50285BI)", 0, 0, ""},
        DeviceIdCase{"empty", "", 0, 0, ""}),
    [](const auto& row) { return std::string(row.param.name); });

// --- sysfs and /dev/serial/by-id ------------------------------------------------------

// A tree of folders, files and relative links under a temporary folder.
class Tree {
 public:
  const fs::path& root() const { return dir_.path(); }
  void file(const std::string& path, const std::string& text = "") {
    fs::create_directories((root() / path).parent_path());
    test::write_file(root() / path, std::vector<std::uint8_t>(text.begin(), text.end()));
  }
  void link(const std::string& path, const std::string& target) {
    fs::create_directories((root() / path).parent_path());
    fs::create_symlink(target, root() / path);
  }

 private:
  test::TempDir dir_;
};

// As the kernel lays it out: class/tty/<name> leads into the devices tree,
// and `device` is relative to where it lands. An FTDI adapter (ttyUSB, its
// port folder below the USB interface), a CDC ACM device that gives no maker
// and no serial number (ttyACM, the interface itself), a built-in port, all
// under a root hub that has ids of its own.
void make_sysfs(Tree& sys) {
  const std::string hub = "devices/pci0000:00/0000:00:14.0/usb1";
  sys.file(hub + "/idVendor", "1d6b\n");
  sys.file(hub + "/idProduct", "0002\n");
  sys.file(hub + "/product", "xHCI Host Controller\n");

  const std::string ftdi = hub + "/1-1";
  sys.file(ftdi + "/idVendor", "0403\n");
  sys.file(ftdi + "/idProduct", "6001\n");
  sys.file(ftdi + "/manufacturer", "FTDI\n");
  sys.file(ftdi + "/product", "FT232R USB UART\n");
  sys.file(ftdi + "/serial", "A50285BI\n");
  sys.file(ftdi + "/1-1:1.0/bInterfaceClass", "ff\n");
  sys.link(ftdi + "/1-1:1.0/ttyUSB0/tty/ttyUSB0/device", "../../../ttyUSB0");
  sys.link("class/tty/ttyUSB0", "../../" + ftdi + "/1-1:1.0/ttyUSB0/tty/ttyUSB0");

  const std::string acm = hub + "/1-2";
  sys.file(acm + "/idVendor", "2341\n");
  sys.file(acm + "/idProduct", "0043\n");
  sys.file(acm + "/product", "Arduino Uno\n");
  sys.file(acm + "/1-2:1.0/bInterfaceClass", "02\n");
  sys.link(acm + "/1-2:1.0/tty/ttyACM0/device", "../../../1-2:1.0");
  sys.link("class/tty/ttyACM0", "../../" + acm + "/1-2:1.0/tty/ttyACM0");

  sys.file("devices/platform/serial8250/driver_override", "(null)\n");
  sys.link("devices/platform/serial8250/tty/ttyS0/device", "../../../serial8250");
  sys.link("class/tty/ttyS0", "../../devices/platform/serial8250/tty/ttyS0");
}

struct SysfsCase {
  const char* name;
  UsbAdapter usb;
};
void PrintTo(const SysfsCase& row, std::ostream* os) {
  *os << row.name;
}

class Sysfs : public testing::TestWithParam<SysfsCase> {};

TEST_P(Sysfs, GivesTheUsbDeviceAboveTheTty) {
  Tree sys;
  make_sysfs(sys);
  const SysfsCase& c = GetParam();
  const UsbAdapter usb = serial::usb_adapter_in_sysfs(c.name, sys.root());
  EXPECT_EQ(usb.vendor_id, c.usb.vendor_id);
  EXPECT_EQ(usb.product_id, c.usb.product_id);
  EXPECT_EQ(usb.manufacturer, c.usb.manufacturer);
  EXPECT_EQ(usb.product, c.usb.product);
  EXPECT_EQ(usb.serial_number, c.usb.serial_number);
}

INSTANTIATE_TEST_SUITE_P(
    Ports, Sysfs,
    testing::Values(SysfsCase{"ttyUSB0", {0x0403, 0x6001, "FTDI", "FT232R USB UART", "A50285BI"}},
                    SysfsCase{"ttyACM0", {0x2341, 0x0043, "", "Arduino Uno", ""}},
                    SysfsCase{"ttyS0", {}},
                    // A pseudo-terminal (/dev/pts/3) or an adapter unplugged.
                    SysfsCase{"3", {}}, SysfsCase{"ttyUSB1", {}}),
    [](const auto& row) { return std::string(row.param.name); });

// As udev makes them: by-id links relative to their folder, beside the devices.
void make_dev(Tree& dev) {
  for (const char* name : {"ttyUSB0", "ttyUSB1", "ttyUSB2", "ttyUSB10", "ttyACM1", "ttyACM0",
                           "ttyS0", "ttyUSB", "ttyUSBx", "ttyACM0.lock"})
    dev.file(name);
  dev.link("serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "../../ttyUSB2");
  dev.link("serial/by-id/usb-Arduino__www.arduino.cc__0043_8573-if00", "../../ttyACM0");
}

TEST(Ports, ByIdLinkIsTheOneThatLeadsToTheDevice) {
  Tree dev;
  make_dev(dev);
  const fs::path by_id = dev.root() / "serial/by-id";
  const std::string ftdi = (by_id / "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0").string();
  EXPECT_EQ(serial::by_id_link((dev.root() / "ttyUSB2").string(), by_id), ftdi);
  // Named through the link itself, as ZAPIS_COM5 may name it.
  EXPECT_EQ(serial::by_id_link(ftdi, by_id), ftdi);
  EXPECT_EQ(serial::by_id_link((dev.root() / "ttyUSB0").string(), by_id), "");
  EXPECT_EQ(serial::by_id_link((dev.root() / "ttyUSB7").string(), by_id), "");
  EXPECT_EQ(serial::by_id_link((dev.root() / "ttyUSB2").string(), dev.root() / "no-such"), "");
}

TEST(Ports, AdaptersNoSlotNamesComeByKindThenNumber) {
  Tree dev;
  make_dev(dev);
  const std::string slots[] = {
      (dev.root() / "serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0").string(),
      (dev.root() / "ttyACM1").string(), "/nonexistent/zapis-test/com7"};
  const auto in_dev = [&](const char* name) { return (dev.root() / name).string(); };
  EXPECT_EQ(serial::unnamed_adapter_devices(dev.root(), slots),
            (std::vector<std::string>{in_dev("ttyUSB0"), in_dev("ttyUSB1"), in_dev("ttyUSB10"),
                                      in_dev("ttyACM0")}));
}

// --- The port list on pseudo-terminals ------------------------------------------------

TEST(Ports, ListHasTheSlotsWithADeviceEachProbedAndSendsNothing) {
  test::isolate_slots();
  sim::Board board, held;
  test::TempDir dir;
  test::write_file(dir / "plain", {0x5A});
  test::point(4, board.path());
  test::point(5, held.path());
  test::point(6, (dir / "plain").string());
  // COM8 names a device that is not there, as an unplugged adapter's.
  test::point(7, (dir / "gone").string());
  // Another program holds COM6.
  const int fd = ::open(held.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  // A port left open is closed first.
  serial::open_port(board.path());
  ASSERT_TRUE(serial::query_port_state());

  const std::vector<PortInfo> ports = serial::list_ports();
  ::close(fd);
  struct Seen {
    std::string name, device;
    PortError state;
    std::uint16_t vendor;
    std::string by_id;
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> named;
  for (const PortInfo& p : ports) {
    // Entries without a name are this machine's own adapters, past the slots.
    if (!p.name.empty()) named.push_back({p.name, p.device, p.state, p.usb.vendor_id, p.by_id});
  }
  const std::vector<Seen> expected{
      {"COM5", board.path(), PortError::none, 0, ""},
      {"COM6", held.path(), PortError::busy, 0, ""},
      {"COM7", (dir / "plain").string(), PortError::not_serial, 0, ""},
  };
  EXPECT_EQ(named, expected);
  EXPECT_FALSE(serial::port_is_open());
  board.settle();
  EXPECT_TRUE(board.host_values().empty());
}

TEST(Ports, ProbeSaysWhyAPortCannotBeUsedAndLeavesItClosed) {
  sim::Board board;
  test::TempDir dir;
  test::write_file(dir / "plain", {0x5A});
  EXPECT_EQ(serial::probe_port(board.path()), PortError::none);
  EXPECT_EQ(serial::probe_port((dir / "plain").string()), PortError::not_serial);
  EXPECT_EQ(serial::probe_port(dir.path().string()), PortError::not_serial);
  EXPECT_EQ(serial::probe_port((dir / "gone").string()), PortError::not_found);
  EXPECT_FALSE(serial::port_is_open());
  // The board's port is free for the next opener.
  const int fd = ::open(board.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  ::close(fd);
}

}  // namespace
}  // namespace zapis
