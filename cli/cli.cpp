#include "cli/cli.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "protocol/window_ops.h"
#include "protocol/connect.h"
#include "protocol/upload.h"
#include "serial/channel.h"
#include "protocol/scan.h"

namespace zapis::cli {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* usage_text =
    "usage:\n"
    "  zapis-cli scan\n"
    "      list the ports COM1 to COM20 that can be opened\n"
    "  zapis-cli connect PORT\n"
    "      open PORT and greet the board\n"
    "  zapis-cli upload PORT messages|siren [--dir DIR]\n"
    "      connect, then send PPK1.wav and PPK2.wav (messages) or SIREN.wav (siren)\n"
    "      from DIR (default: the current directory)\n"
    "  --trace  also print every byte on the line to stderr, with its role and the\n"
    "           time since the one before\n"
    "\n"
    "PORT is COM1 to COM20, named as in the window, or a device path.\n"
    "On Linux COM1-COM4 are /dev/ttyS0-3, COM5-COM12 /dev/ttyUSB0-7 and\n"
    "COM13-COM20 /dev/ttyACM0-7; ZAPIS_COMn=DEVICE names another device for COMn.\n"
    "Exit status: 0 when the board answered (connect) or took the sounds (upload),\n"
    "1 when it did not, 2 for a usage error.\n";

// The log goes to standard output, one line each, as the window shows it.
class ConsoleWindow final : public protocol::WindowOps {
 public:
  explicit ConsoleWindow(std::ostream& out) : out_(out) {}
  void add_log_line(std::string_view line) override { out_ << line << '\n' << std::flush; }
  void clear_log() override {}
  int selected_port() const override { return -1; }
  void enable_upload_buttons() override {}
  int progress() const override { return progress_; }
  void set_progress(int position) override { progress_ = protocol::clamp_progress(position); }

 private:
  std::ostream& out_;
  int progress_ = 0;
};

// A one-line progress bar on a terminal: percent, blocks, speed, time left.
class ProgressBar final : public protocol::UploadObserver {
 public:
  explicit ProgressBar(std::ostream& err) : err_(err) {}
  ~ProgressBar() override {
    if (drawn_) err_ << '\n' << std::flush;
  }
  void blocks_done(std::uint64_t sent, std::uint64_t total) override {
    const auto now = Clock::now();
    if (sent == 1) started_ = now;
    // A tenth of a second between redraws is smooth enough, and keeps the
    // terminal from slowing the upload.
    if (sent != total && drawn_ && now - last_ < std::chrono::milliseconds{100}) return;
    last_ = now;
    drawn_ = true;
    const double secs = std::chrono::duration<double>(now - started_).count();
    const double rate = sent > 1 && secs > 0 ? static_cast<double>(sent - 1) / secs : 0;
    const int percent = total ? static_cast<int>(sent * 100 / total) : 100;
    constexpr int width = 30;
    const int filled = percent * width / 100;
    char line[160];
    std::snprintf(line, sizeof line, "\r[%s%s] %3d%%  %llu/%llu blocks  %.1f KiB/s",
                  std::string(static_cast<std::size_t>(filled), '#').c_str(),
                  std::string(static_cast<std::size_t>(width - filled), '.').c_str(), percent,
                  static_cast<unsigned long long>(sent), static_cast<unsigned long long>(total),
                  rate * 512 / 1024);
    err_ << line;
    if (rate > 0) {
      const auto left = static_cast<long long>(static_cast<double>(total - sent) / rate);
      std::snprintf(line, sizeof line, "  %lld:%02lld left  ", left / 60, left % 60);
      err_ << line;
    }
    err_ << std::flush;
  }

 private:
  std::ostream& err_;
  Clock::time_point started_ = Clock::now();
  Clock::time_point last_{};
  bool drawn_ = false;
};

// Prints each byte on the line as it goes: direction, value, role, and the
// time since the previous one. Blocks show as one line.
class LineTrace {
 public:
  explicit LineTrace(std::ostream& err) : err_(err) {
    serial::set_trace_hook(
        [this](serial::Direction d, std::span<const std::uint8_t> bytes) { print(d, bytes); });
  }
  ~LineTrace() { serial::set_trace_hook({}); }
  LineTrace(const LineTrace&) = delete;
  LineTrace& operator=(const LineTrace&) = delete;

 private:
  void print(serial::Direction d, std::span<const std::uint8_t> bytes) {
    const auto now = Clock::now();
    const double ms = last_ ? std::chrono::duration<double, std::milli>(now - *last_).count() : 0;
    last_ = now;
    const char* arrow = d == serial::Direction::to_board ? ">" : "<";
    char line[96];
    if (bytes.size() == 1) {
      const std::string role(protocol::role_of(d, bytes[0]));
      std::snprintf(line, sizeof line, "+%9.3f ms  %s %02X  %s\n", ms, arrow, bytes[0],
                    role.c_str());
    } else {
      std::snprintf(line, sizeof line, "+%9.3f ms  %s block, %zu bytes\n", ms, arrow, bytes.size());
    }
    err_ << line << std::flush;
  }

  std::ostream& err_;
  std::optional<Clock::time_point> last_;
};

int usage_error(Streams& s, const std::string& what) {
  s.err << "zapis-cli: " << what << "\n\n" << usage_text;
  return exit_usage;
}

std::string device_of(const std::string& port) {
  const int slot = slot_of(port);
  return slot >= 0 ? serial::port_paths()[static_cast<std::size_t>(slot)] : port;
}

// Connects as the connect button does; after a failure says why on stderr.
protocol::ConnectOutcome connect(ConsoleWindow& window, Streams& s, const std::string& port) {
  const auto outcome = protocol::connect_device(window, device_of(port));
  const serial::PortFailure& f = serial::last_port_failure();
  if (outcome != protocol::ConnectOutcome::connected && f.kind != serial::PortError::none)
    s.err << serial::describe(f) << '\n' << std::flush;
  return outcome;
}

}  // namespace

int slot_of(const std::string& port) {
  if (port.size() < 4 || port.size() > 5) return -1;
  for (std::size_t i = 0; i < 3; ++i)
    if ((port[i] | 0x20) != "com"[i]) return -1;
  int n = 0;
  for (std::size_t i = 3; i < port.size(); ++i) {
    if (port[i] < '0' || port[i] > '9') return -1;
    n = n * 10 + (port[i] - '0');
  }
  if (port[3] == '0' || n < 1 || n > serial::port_count) return -1;
  return n - 1;
}

int run(std::span<const std::string> args, Streams s) {
  std::vector<std::string> words;
  std::optional<std::filesystem::path> dir;
  bool trace = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--trace") {
      trace = true;
    } else if (args[i] == "--help" || args[i] == "-h") {
      s.out << usage_text;
      return exit_ok;
    } else if (args[i] == "--dir") {
      if (i + 1 >= args.size()) return usage_error(s, "--dir needs a folder");
      // The arguments are UTF-8; a path made from a plain string would be read
      // in the ANSI code page on Windows.
      const std::string& folder = args[++i];
      dir = std::filesystem::path(std::u8string(folder.begin(), folder.end()));
    } else if (args[i].starts_with("--")) {
      return usage_error(s, "unknown option " + args[i]);
    } else {
      words.push_back(args[i]);
    }
  }
  if (words.empty()) return usage_error(s, "no command given");
  ConsoleWindow window(s.out);
  std::optional<LineTrace> line_trace;
  if (trace) line_trace.emplace(s.err);
  const std::string& command = words[0];

  if (command == "scan") {
    if (words.size() != 1 || dir) return usage_error(s, "scan takes no arguments");
    protocol::scancom(window);
    return exit_ok;
  }
  if (command == "connect") {
    if (words.size() != 2 || dir) return usage_error(s, "connect takes one PORT");
    const auto outcome = connect(window, s, words[1]);
    serial::close_port();
    return outcome == protocol::ConnectOutcome::connected ? exit_ok : exit_failed;
  }
  if (command == "upload") {
    if (words.size() != 3) return usage_error(s, "upload takes a PORT and messages or siren");
    const std::string& kind = words[2];
    if (kind != "messages" && kind != "siren")
      return usage_error(s, "upload sends messages or siren, not " + kind);
    if (connect(window, s, words[1]) != protocol::ConnectOutcome::connected) {
      serial::close_port();
      return exit_failed;
    }
    const std::filesystem::path from = dir.value_or(std::filesystem::path("."));
    std::optional<ProgressBar> bar;
    if (s.err_is_terminal) bar.emplace(s.err);
    protocol::UploadObserver* observer = bar ? &*bar : nullptr;
    const auto outcome =
        kind == "messages"
            ? protocol::upload_messages(window, from, protocol::default_bounds, observer)
            : protocol::upload_siren(window, from, protocol::default_bounds, observer);
    bar.reset();
    serial::close_port();
    return outcome == protocol::UploadOutcome::written ? exit_ok : exit_failed;
  }
  return usage_error(s, "unknown command " + command);
}

}  // namespace zapis::cli
