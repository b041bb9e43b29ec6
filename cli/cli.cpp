#include "cli/cli.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "base/version.h"
#include "cli/progress.h"
#include "protocol/connect.h"
#include "protocol/scan.h"
#include "protocol/upload.h"
#include "protocol/window_ops.h"
#include "protocol/wire.h"
#include "serial/channel.h"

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
    "      from DIR (default: the current directory); the files are checked first\n"
    "  zapis-cli help | --help     this text\n"
    "  zapis-cli --version         the program's version\n"
    "  --trace  also print every byte on the line to stderr, with its role and the\n"
    "           time since the one before\n"
    "\n"
    "PORT is COM1 to COM20, named as in the window, or a device path.\n"
    "On Linux COM1-COM4 are /dev/ttyS0-3, COM5-COM12 /dev/ttyUSB0-7 and\n"
    "COM13-COM20 /dev/ttyACM0-7; ZAPIS_COMn=DEVICE names another device for COMn.\n"
    "Ctrl-C during an upload finishes the block under way and stops; the board\n"
    "then waits for the rest of the sound until its power is switched off and on.\n"
    "Exit status: 0 when the board answered (connect) or took the sounds (upload),\n"
    "1 when it did not, 2 for a usage error, 130 when stopped by Ctrl-C.\n";

constexpr const char* text_interrupted =
    "Запись прервана: плата ждёт остаток звука. Выключите и включите её питание перед новым "
    "подключением.";
constexpr const char* text_no_folder = "Папка не найдена: ";

// A UTF-8 argument as a path: a path made from a plain string would be read
// in the ANSI code page on Windows.
std::filesystem::path path_of(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t");
  return std::string(s.substr(first, last - first + 1));
}

// The log goes to standard output, one line each, as the window shows it. A
// progress bar on the same terminal steps aside for each line.
class ConsoleWindow final : public protocol::WindowOps {
 public:
  ConsoleWindow(std::ostream& out, ProgressBar* bar) : out_(out), bar_(bar) {}
  void add_log_line(std::string_view line) override {
    if (bar_) bar_->clear();
    out_ << line << '\n' << std::flush;
    if (bar_) bar_->redraw();
  }
  void clear_log() override {}
  int selected_port() const override { return -1; }
  void enable_upload_buttons() override {}
  int progress() const override { return progress_; }
  void set_progress(int position) override { progress_ = protocol::clamp_progress(position); }

 private:
  std::ostream& out_;
  ProgressBar* bar_;
  int progress_ = 0;
};

// Prints each byte on the line as it goes: direction, value, role, and the
// time since the previous one. Blocks show as one line; a set-up call the
// driver refused shows too.
class LineTrace {
 public:
  explicit LineTrace(std::ostream& err) : err_(err) {
    serial::set_trace_hook(
        [this](serial::Direction d, std::span<const std::uint8_t> bytes) { print(d, bytes); });
    serial::set_setup_hook([this](std::string_view what) { err_ << "  ! " << what << '\n'; });
  }
  ~LineTrace() {
    serial::set_trace_hook({});
    serial::set_setup_hook({});
  }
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

std::string device_of(const std::string& port) {
  const std::string name = trimmed(port);
  const int slot = slot_of(name);
  return slot >= 0 ? serial::port_paths()[static_cast<std::size_t>(slot)] : name;
}

// What the command line was asked to do.
struct Request {
  std::string command;
  std::string port;
  std::string kind;
  std::optional<std::string> dir;
  bool trace = false;
};

// Connects as the connect button does; after a failure says why on stderr.
protocol::ConnectOutcome connect(ConsoleWindow& window, Streams& s, const std::string& port) {
  const auto outcome = protocol::connect_device(window, device_of(port));
  const serial::PortFailure& f = serial::last_port_failure();
  if (outcome != protocol::ConnectOutcome::connected &&
      outcome != protocol::ConnectOutcome::interrupted && f.kind != serial::PortError::none)
    s.err << serial::describe(f) << '\n' << std::flush;
  return outcome;
}

// Ends a session that went as the operator meant, as "Выход" does: the end
// byte tells the board, then the port is closed.
void end_session() {
  serial::send_byte(protocol::end_byte);
  serial::close_port();
}

int stopped(Streams& s, bool mid_upload) {
  serial::close_port();
  if (mid_upload) s.err << text_interrupted << '\n' << std::flush;
  return exit_interrupted;
}

// The files an upload needs, judged before the port is opened, so a file the
// upload would refuse sends not a byte. Says nothing when all are fine.
bool sounds_ready(Streams& s, protocol::UploadKind kind, const std::filesystem::path& dir) {
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) {
    const std::u8string d = dir.u8string();
    s.err << text_no_folder << std::string(d.begin(), d.end()) << '\n' << std::flush;
    return false;
  }
  bool ready = true;
  for (const protocol::SoundCheck& c : protocol::check_upload(kind, dir)) {
    if (c.line.empty()) continue;
    ready = false;
    s.out << c.line << '\n' << std::flush;
    if (c.result.problem != sound::FileProblem::none) {
      const std::u8string where =
          std::filesystem::absolute(path_of(c.result.path), ec).lexically_normal().u8string();
      s.err << sound::describe(c.result.problem, std::string(where.begin(), where.end())) << '\n'
            << std::flush;
    }
  }
  return ready;
}

int run_connect(Streams& s, const Request& r) {
  ConsoleWindow window(s.out, nullptr);
  const auto outcome = connect(window, s, r.port);
  if (outcome == protocol::ConnectOutcome::interrupted || serial::stop_requested())
    return stopped(s, false);
  if (outcome != protocol::ConnectOutcome::connected) {
    serial::close_port();
    return exit_failed;
  }
  end_session();
  return exit_ok;
}

int run_upload(Streams& s, const Request& r) {
  const auto kind =
      r.kind == "messages" ? protocol::UploadKind::messages : protocol::UploadKind::siren;
  const std::filesystem::path dir = r.dir ? path_of(*r.dir) : std::filesystem::path(".");
  if (!sounds_ready(s, kind, dir)) return exit_failed;

  std::optional<ProgressBar> bar;
  if (s.err_is_terminal) bar.emplace(s.err, s.columns);
  ConsoleWindow window(s.out, bar ? &*bar : nullptr);
  const auto connected = connect(window, s, r.port);
  if (connected == protocol::ConnectOutcome::interrupted || serial::stop_requested())
    return stopped(s, false);
  if (connected != protocol::ConnectOutcome::connected) {
    serial::close_port();
    return exit_failed;
  }
  protocol::UploadObserver* observer = bar ? &*bar : nullptr;
  const auto outcome =
      kind == protocol::UploadKind::messages
          ? protocol::upload_messages(window, dir, protocol::default_bounds, observer)
          : protocol::upload_siren(window, dir, protocol::default_bounds, observer);
  if (bar) bar->clear();
  bar.reset();
  if (outcome == protocol::UploadOutcome::interrupted) return stopped(s, true);
  if (outcome != protocol::UploadOutcome::written) {
    serial::close_port();
    return exit_failed;
  }
  end_session();
  return exit_ok;
}

// One line saying what is wrong, then where to look.
int usage_error(Streams& s, const std::string& what) {
  s.err << "zapis-cli: " << what << " (zapis-cli --help)\n";
  return exit_usage;
}

// Reads the command line. Help and the version are ours to print, so the
// parser's own help is off; its messages name what is wrong.
std::optional<int> parse(std::span<const std::string> args, Streams& s, Request& r) {
  CLI::App app{"zapis-cli", "zapis-cli"};
  app.set_help_flag();
  bool help = false, version = false;
  app.add_flag("--help,-h", help);
  app.add_flag("--version", version);
  app.add_flag("--trace", r.trace);
  app.require_subcommand(0, 1);

  auto* scan = app.add_subcommand("scan");
  auto* connect = app.add_subcommand("connect");
  connect->add_option("PORT", r.port)->required();
  auto* upload = app.add_subcommand("upload");
  upload->add_option("PORT", r.port)->required();
  upload->add_option("KIND", r.kind)->required()->check(CLI::IsMember({"messages", "siren"}));
  upload->add_option("--dir", r.dir);
  auto* help_command = app.add_subcommand("help");
  for (CLI::App* sub : {scan, connect, upload, help_command}) {
    sub->set_help_flag();
    // --trace and --help may stand after the command's own words too.
    sub->fallthrough();
  }

  // A first word that is no option and no command is most likely a typing
  // error of the command; say so rather than list every word as unexpected.
  if (!args.empty() && !args[0].starts_with("-") && args[0] != "scan" && args[0] != "connect" &&
      args[0] != "upload" && args[0] != "help")
    return usage_error(s, "unknown command " + args[0]);
  // CLI11 wants the words last to first.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    if (help) {
      s.out << usage_text;
      return exit_ok;
    }
    std::string what = e.what();
    std::replace(what.begin(), what.end(), '\n', ' ');
    return usage_error(s, what);
  }
  if (help || help_command->parsed()) {
    s.out << usage_text;
    return exit_ok;
  }
  if (version) {
    s.out << "zapis-cli " << ZAPIS_VERSION_TEXT << '\n';
    return exit_ok;
  }
  for (CLI::App* sub : {scan, connect, upload})
    if (sub->parsed()) r.command = sub->get_name();
  if (r.command.empty()) return usage_error(s, "no command given");
  return std::nullopt;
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
  Request r;
  if (const auto status = parse(args, s, r)) return *status;
  std::optional<LineTrace> line_trace;
  if (r.trace) line_trace.emplace(s.err);
  if (r.command == "scan") {
    ConsoleWindow window(s.out, nullptr);
    protocol::scancom(window);
    return exit_ok;
  }
  if (r.command == "connect") return run_connect(s, r);
  return run_upload(s, r);
}

}  // namespace zapis::cli
