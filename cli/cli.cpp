#include "cli/cli.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "base/version.h"
#include "cli/boards.h"
#include "cli/console_window.h"
#include "cli/progress.h"
#include "protocol/connect.h"
#include "protocol/prepare.h"
#include "protocol/scan.h"
#include "protocol/session.h"
#include "protocol/upload.h"
#include "protocol/window_ops.h"
#include "protocol/wire.h"
#include "serial/channel.h"
#include "serial/ports.h"
#include "sound/convert.h"

namespace zapis::cli {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* usage_text =
    "usage:\n"
    "  zapis-cli scan\n"
    "      list the ports COM1 to COM20 that can be opened\n"
    "  zapis-cli ports\n"
    "      every serial port there is: its name, device, whether it can be used now,\n"
    "      and for a USB adapter its ids, product and serial number\n"
    "  zapis-cli connect PORT [--wait SECONDS]\n"
    "      open PORT and greet the board\n"
    "  zapis-cli upload PORT messages|siren|all [--dir DIR] [--wait SECONDS]\n"
    "                   [--convert] [--repeat [--record FILE]]\n"
    "      connect, then send PPK1.wav and PPK2.wav (messages), SIREN.wav (siren) or\n"
    "      both in one session (all), from DIR (default: the current directory); the\n"
    "      files are checked first\n"
    "      --convert       first convert each file the board cannot play as it is\n"
    "                      (as convert does, with its defaults), keeping the original\n"
    "                      beside it as \"NAME (исходный).wav\"\n"
    "      --wait SECONDS  wait up to SECONDS for PORT to appear and the board to\n"
    "                      answer, greeting it about once a second\n"
    "      --repeat        board after board: after each, wait until it is unplugged\n"
    "                      and the next one is plugged in, then load that one; one\n"
    "                      line a board, and the bell on a terminal; Ctrl-C between\n"
    "                      boards ends it with the counts. A board that has appeared\n"
    "                      may take --wait SECONDS (default 10) to answer\n"
    "      --record FILE   append a CSV row a board: time, port, device, USB serial,\n"
    "                      result, seconds, and each sound's blocks and MD5\n"
    "  zapis-cli convert INPUT OUTPUT [--gain DB | --keep-level] [--no-dither] [--trim]\n"
    "      turn a sound (WAV, W64, AIFF, FLAC, Ogg Vorbis, Opus, MP3) into the board's\n"
    "      format: mono, 32000 Hz, 8 bit, whole 512-byte blocks. The peak is brought\n"
    "      to -1 dBFS; --gain DB sets the gain instead, --keep-level leaves the level.\n"
    "      --no-dither rounds to 8 bits without the dither noise; --trim drops the\n"
    "      quiet lead-in and tail (below -50 dBFS), keeping 50 ms of each\n"
    "  zapis-cli check [--dir DIR]\n"
    "      judge PPK1.wav, PPK2.wav and SIREN.wav in DIR (default: the current\n"
    "      directory) as an upload would, without a board, and tell how long each\n"
    "      upload that can go would take\n"
    "  zapis-cli help | --help     this text\n"
    "  zapis-cli --version         the program's version\n"
    "  --trace  also print every byte on the line to stderr, with its role and the\n"
    "           time since the one before\n"
    "\n"
    "PORT is COM1 to COM20, named as in the window (COM21 to COM256 too), a device\n"
    "path, or auto: the one port where a board answers. auto sends the greeting\n"
    "bytes to every port it tries, so use it only where nothing else listens on a\n"
    "serial port.\n"
    "On Linux COM1-COM4 are /dev/ttyS0-3, COM5-COM12 /dev/ttyUSB0-7 and\n"
    "COM13-COM20 /dev/ttyACM0-7; ZAPIS_COMn=DEVICE names another device for COMn.\n"
    "Ctrl-C during an upload finishes the block under way and stops; the board\n"
    "then waits for the rest of the sound until its power is switched off and on.\n"
    "Exit status: 0 when the board answered (connect), took the sounds (upload;\n"
    "with --repeat: no board failed),\n"
    "the sound was converted (convert) or all three files would upload (check);\n"
    "1 when not, 2 for a usage error, 130 when stopped by Ctrl-C.\n";

constexpr const char* text_no_folder = "Папка не найдена: ";
constexpr const char* text_convert_hint = "Преобразуйте: zapis-cli convert \"";
constexpr const char* text_seconds = " с";
constexpr const char* text_upload_about = "запись около ";
constexpr const char* text_peak = "пик ";
constexpr const char* text_silence = "тишина";
constexpr const char* text_gain = "усиление ";
constexpr const char* text_db = " дБ";
constexpr const char* text_clipped = "ограничено отсчётов: ";
constexpr const char* text_pair_upload = "Запись PPK1.WAV и PPK2.WAV: около ";
constexpr const char* text_siren_upload = "Запись SIREN.WAV: около ";
constexpr const char* text_found_on = "Плата найдена: ";
constexpr const char* text_no_board = "Плата не найдена";

// A UTF-8 argument as a path: a path made from a plain string would be read
// in the ANSI code page on Windows.
std::filesystem::path path_of(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string text_of(const std::filesystem::path& p) {
  const std::u8string s = p.u8string();
  return {s.begin(), s.end()};
}

// A number as a Russian reader writes it: a decimal comma, `places` digits
// after it, and no minus before a value that rounds to zero. Independent of
// the C locale.
std::string decimal(double value, int places, bool plus = false) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, places);
  std::string s(text, end.ptr);
  std::replace(s.begin(), s.end(), '.', ',');
  const bool zero = s.find_first_not_of("-0,") == std::string::npos;
  if (zero && s.front() == '-') s.erase(0, 1);
  if (plus && !zero && s.front() != '-') s.insert(0, "+");
  return s;
}

// "1 блок", "3 блока", "326 блоков": the noun agrees with the number.
std::string blocks_text(std::uint64_t n) {
  const std::uint64_t last = n % 10, last_two = n % 100;
  const char* noun = last_two >= 11 && last_two <= 14 ? "блоков"
                     : last == 1                      ? "блок"
                     : last >= 2 && last <= 4         ? "блока"
                                                      : "блоков";
  return std::to_string(n) + " " + noun;
}

std::string upload_seconds(std::initializer_list<std::uint32_t> block_counts) {
  return decimal(protocol::upload_time(block_counts).count(), 1) + text_seconds;
}

// A file's place as written in a command the operator may paste: quoted
// unless it is plain letters, digits and path marks.
std::string quoted_if_needed(const std::string& path) {
  const bool plain = !path.empty() && std::all_of(path.begin(), path.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-' || c == '/';
  });
  return plain ? path : "\"" + path + "\"";
}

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

// What the command line was asked to do.
struct Request {
  std::string command;
  std::string port;
  std::string kind;
  std::optional<std::string> dir;
  bool trace = false;
  std::string input, output;
  std::optional<double> gain_db;
  bool keep_level = false;
  bool no_dither = false;
  bool trim = false;
  std::optional<double> wait_seconds;
  bool repeat = false;
  bool convert = false;
  std::optional<std::string> record;
};

// A file refused for its format can be converted; says how, naming the file
// as found and the place the upload looks for it.
bool convertible(sound::Verdict v) {
  return v == sound::Verdict::not_wav || v == sound::Verdict::wrong_format ||
         v == sound::Verdict::unsupported_code;
}

// On stderr, for a file an upload cannot send: why it could not be opened,
// or how to convert it.
void explain(Streams& s, const protocol::SoundCheck& c, const std::filesystem::path& dir) {
  std::error_code ec;
  if (c.result.problem != sound::FileProblem::none) {
    const auto where = std::filesystem::absolute(path_of(c.result.path), ec).lexically_normal();
    s.err << sound::describe(c.result.problem, text_of(where)) << '\n' << std::flush;
  }
  if (c.result.status == sound::OpenStatus::refused && convertible(c.result.info.verdict)) {
    const auto file = path_of(c.result.path).lexically_normal();
    const auto target = (dir / path_of(std::string(c.file_name))).lexically_normal();
    s.err << text_convert_hint << text_of(file) << "\" " << quoted_if_needed(text_of(target))
          << '\n'
          << std::flush;
  }
}

bool folder_there(Streams& s, const std::filesystem::path& dir) {
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return true;
  s.err << text_no_folder << text_of(dir) << '\n' << std::flush;
  return false;
}

// The files an upload needs, judged before the port is opened, so a file the
// upload would refuse sends not a byte. Says nothing when all are fine.
bool sounds_ready(Streams& s, protocol::UploadKind kind, const std::filesystem::path& dir) {
  bool ready = true;
  for (const protocol::SoundCheck& c : protocol::check_upload(kind, dir)) {
    if (c.line.empty()) continue;
    ready = false;
    s.out << c.line << '\n' << std::flush;
    explain(s, c, dir);
  }
  return ready;
}

std::filesystem::path dir_of(const Request& r) {
  return r.dir ? path_of(*r.dir) : std::filesystem::path(".");
}

// Each of the three files as an upload would find it, then the line's time
// for each upload whose files would all go.
int run_check(Streams& s, const Request& r) {
  const std::filesystem::path dir = dir_of(r);
  if (!folder_there(s, dir)) return exit_failed;
  bool all = true;
  std::vector<std::uint32_t> pair, siren;
  for (const auto kind : {protocol::UploadKind::messages, protocol::UploadKind::siren}) {
    for (const protocol::SoundCheck& c : protocol::check_upload(kind, dir)) {
      if (!c.line.empty()) {
        all = false;
        s.out << c.line << '\n' << std::flush;
        explain(s, c, dir);
        continue;
      }
      const auto blocks = static_cast<std::uint32_t>(c.result.info.blocks);
      (kind == protocol::UploadKind::messages ? pair : siren).push_back(blocks);
      const double seconds = static_cast<double>(c.result.info.data_bytes) / sound::board_rate;
      s.out << c.display_name << ": " << decimal(seconds, 2) << text_seconds << ", "
            << blocks_text(blocks) << '\n'
            << std::flush;
    }
  }
  if (pair.size() == 2) s.out << text_pair_upload << upload_seconds({pair[0], pair[1]}) << '\n';
  if (siren.size() == 1) s.out << text_siren_upload << upload_seconds({siren[0]}) << '\n';
  s.out << std::flush;
  return all ? exit_ok : exit_failed;
}

int run_convert(Streams& s, const Request& r) {
  sound::ConvertOptions options;
  options.gain_db = r.gain_db;
  options.keep_level = r.keep_level;
  options.dither = !r.no_dither;
  options.trim = r.trim;
  // Ctrl-C asks the channel to stop (catch_interrupts); here it ends the
  // conversion between two chunks, and the output stays as it was.
  options.stop_requested = [] { return serial::stop_requested(); };
  const std::filesystem::path output = path_of(r.output);
  const sound::ConvertResult c = sound::convert_sound(path_of(r.input), output, options);
  if (c.error != sound::ConvertError::none) {
    s.err << c.line << '\n' << std::flush;
    return c.error == sound::ConvertError::interrupted ? exit_interrupted : exit_failed;
  }
  const auto blocks = static_cast<std::uint32_t>(c.blocks);
  s.out << text_of(output.filename()) << ": " << decimal(c.seconds, 2) << text_seconds << ", "
        << blocks_text(blocks) << ", " << text_upload_about << upload_seconds({blocks}) << "; ";
  if (std::isfinite(c.peak_db))
    s.out << text_peak << decimal(c.peak_db, 1, true) << text_db;
  else
    s.out << text_silence;
  s.out << " (" << text_gain << decimal(c.gain_db, 1, true) << text_db << ")";
  if (c.clipped > 0) s.out << "; " << text_clipped << c.clipped;
  s.out << '\n' << std::flush;
  return exit_ok;
}

// Characters, not bytes, for lining up columns of UTF-8 text.
std::size_t width_of(std::string_view utf8) {
  return static_cast<std::size_t>(
      std::count_if(utf8.begin(), utf8.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// Every port that exists, one a line, in columns: name, device, state, and
// what the adapter says it is.
int run_ports(Streams& s) {
  std::vector<std::array<std::string, 4>> rows;
  for (const serial::PortInfo& p : serial::list_ports())
    rows.push_back({p.name.empty() ? "-" : p.name, p.device,
                    std::string(serial::state_text(p.state)), serial::adapter_text(p)});
  std::array<std::size_t, 3> widths{};
  for (const auto& row : rows)
    for (std::size_t c = 0; c < widths.size(); ++c)
      widths[c] = std::max(widths[c], width_of(row[c]));
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t c = 0; c < widths.size(); ++c)
      line += row[c] + std::string(widths[c] - width_of(row[c]) + 3, ' ');
    line += row[3];
    line.erase(line.find_last_not_of(' ') + 1);
    s.out << line << '\n';
  }
  s.out << std::flush;
  return exit_ok;
}

// The port to use: as named, or for auto the one port where a board
// answers (waiting up to --wait for one). nullopt when there is none to use,
// having said why.
std::optional<Port> chosen_port(Streams& s, const Request& r) {
  if (r.port != "auto") {
    const Port port = port_named(r.port);
    if (r.wait_seconds) await_board(port.device, std::chrono::duration<double>(*r.wait_seconds));
    return port;
  }
  const auto give_up =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(r.wait_seconds.value_or(0)));
  for (;;) {
    const auto attempt = Clock::now();
    const std::vector<Port> found = answering_boards();
    if (serial::stop_requested()) return std::nullopt;
    if (found.size() == 1) {
      s.err << text_found_on << found.front().name << '\n' << std::flush;
      return found.front();
    }
    if (found.size() > 1) {
      s.err << several_boards_line(found) << '\n' << std::flush;
      return std::nullopt;
    }
    const auto next = attempt + std::chrono::seconds{1};
    if (next >= give_up || !pause_unless_stopped(next - Clock::now())) {
      if (!serial::stop_requested()) s.err << text_no_board << '\n' << std::flush;
      return std::nullopt;
    }
  }
}

int run_connect(Streams& s, const Request& r) {
  const std::optional<Port> port = chosen_port(s, r);
  if (serial::stop_requested()) return stopped(s, false);
  if (!port) return exit_failed;
  ConsoleWindow window(s.out, nullptr);
  const auto outcome = connect_reporting(window, s, port->device);
  if (outcome == protocol::ConnectOutcome::interrupted || serial::stop_requested())
    return stopped(s, false);
  if (outcome != protocol::ConnectOutcome::connected) {
    serial::close_port();
    return exit_failed;
  }
  protocol::end_session();
  return exit_ok;
}

std::vector<protocol::UploadKind> kinds_of(const Request& r) {
  if (r.kind == "messages") return {protocol::UploadKind::messages};
  if (r.kind == "siren") return {protocol::UploadKind::siren};
  return {protocol::UploadKind::messages, protocol::UploadKind::siren};
}

int run_upload(Streams& s, const Request& r) {
  const std::vector<protocol::UploadKind> kinds = kinds_of(r);
  const std::filesystem::path dir = dir_of(r);
  if (!folder_there(s, dir)) return exit_failed;
  if (r.convert) {
    // The same preparation the windows offer, without the question; what it
    // did goes to the log, before the files are judged as always.
    ConsoleWindow window(s.out, nullptr);
    for (const protocol::UploadKind kind : kinds)
      protocol::prepare_upload_sounds(window, kind, dir, protocol::Preparing::convert);
  }
  bool ready = true;
  for (const protocol::UploadKind kind : kinds) ready = sounds_ready(s, kind, dir) && ready;
  if (!ready) return exit_failed;

  if (r.repeat) {
    Batch batch{r.port, kinds, dir, std::chrono::duration<double>(r.wait_seconds.value_or(10)),
                std::nullopt};
    if (r.record) batch.record = path_of(*r.record);
    return run_batch(s, batch);
  }
  const std::optional<Port> port = chosen_port(s, r);
  if (serial::stop_requested()) return stopped(s, false);
  if (!port) return exit_failed;
  const BoardLoad load = load_board(s, port->device, kinds, dir);
  if (load.result == BoardLoad::Result::interrupted) return stopped(s, load.mid_upload);
  return load.result == BoardLoad::Result::written ? exit_ok : exit_failed;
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
  auto* ports = app.add_subcommand("ports");
  auto* connect = app.add_subcommand("connect");
  connect->add_option("PORT", r.port)->required();
  connect->add_option("--wait", r.wait_seconds)->check(CLI::NonNegativeNumber);
  auto* upload = app.add_subcommand("upload");
  upload->add_option("PORT", r.port)->required();
  upload->add_option("KIND", r.kind)
      ->required()
      ->check(CLI::IsMember({"messages", "siren", "all"}));
  upload->add_option("--dir", r.dir);
  upload->add_option("--wait", r.wait_seconds)->check(CLI::NonNegativeNumber);
  upload->add_flag("--convert", r.convert);
  auto* repeat = upload->add_flag("--repeat", r.repeat);
  upload->add_option("--record", r.record)->needs(repeat);
  auto* convert = app.add_subcommand("convert");
  convert->add_option("INPUT", r.input)->required();
  convert->add_option("OUTPUT", r.output)->required();
  auto* gain = convert->add_option("--gain", r.gain_db);
  convert->add_flag("--keep-level", r.keep_level)->excludes(gain);
  convert->add_flag("--no-dither", r.no_dither);
  convert->add_flag("--trim", r.trim);
  auto* check = app.add_subcommand("check");
  check->add_option("--dir", r.dir);
  auto* help_command = app.add_subcommand("help");
  for (CLI::App* sub : {scan, ports, connect, upload, convert, check, help_command}) {
    sub->set_help_flag();
    // --trace and --help may stand after the command's own words too.
    sub->fallthrough();
  }

  // A first word that is no option and no command is most likely a typing
  // error of the command; say so rather than list every word as unexpected.
  const auto commands = {"scan", "ports", "connect", "upload", "convert", "check", "help"};
  if (!args.empty() && !args[0].starts_with("-") &&
      std::find(commands.begin(), commands.end(), args[0]) == commands.end())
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
  for (CLI::App* sub : {scan, ports, connect, upload, convert, check})
    if (sub->parsed()) r.command = sub->get_name();
  if (r.command.empty()) return usage_error(s, "no command given");
  return std::nullopt;
}

}  // namespace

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
  if (r.command == "ports") return run_ports(s);
  if (r.command == "connect") return run_connect(s, r);
  if (r.command == "convert") return run_convert(s, r);
  if (r.command == "check") return run_check(s, r);
  return run_upload(s, r);
}

}  // namespace zapis::cli
