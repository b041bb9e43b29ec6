#include "cli/cli.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <optional>
#include <vector>

#include "base/version.h"
#include "cli/commands.h"
#include "cli/trace.h"

namespace zapis::cli {
namespace {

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
    "      Several ports (COM5,COM6,COM7), or auto finding several boards, load every\n"
    "      board at the same time, each line of a board's log after its port's name\n"
    "      and one line a board at the end; auto --repeat loads each board the moment\n"
    "      it appears, beside the others\n"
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
    "path, several of them with commas, or auto: the ports where a board answers,\n"
    "all greeted at once. auto sends the greeting bytes to every port it tries, so\n"
    "use it only where nothing else listens on a serial port.\n"
    "On Linux COM1-COM4 are /dev/ttyS0-3, COM5-COM12 /dev/ttyUSB0-7 and\n"
    "COM13-COM20 /dev/ttyACM0-7; ZAPIS_COMn=DEVICE names another device for COMn.\n"
    "Ctrl-C during an upload finishes the block under way and stops; the board\n"
    "then waits for the rest of the sound until its power is switched off and on.\n"
    "Exit status: 0 when the board answered (connect), took the sounds (upload;\n"
    "with several boards or --repeat: no board failed),\n"
    "the sound was converted (convert) or all three files would upload (check);\n"
    "1 when not, 2 for a usage error, 130 when stopped by Ctrl-C.\n";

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
  upload->add_flag("--repeat", r.repeat);
  upload->add_option("--record", r.record);
  // For the children of an upload of several boards at once, not for people.
  upload->add_flag("--worker", r.worker)->group("");
  upload->add_option("--port-handle", r.port_handle)->group("");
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
  if (r.command == "scan") return run_scan(s);
  if (r.command == "ports") return run_ports(s);
  if (r.command == "connect") return run_connect(s, r);
  if (r.command == "convert") return run_convert(s, r);
  if (r.command == "check") return run_check(s, r);
  return run_upload(s, r);
}

}  // namespace zapis::cli
