// The commands of zapis-cli, each given what the command line asked for.
// cli.cpp parses and calls one of them; each returns the exit status.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/streams.h"
#include "protocol/upload.h"
#include "serial/ports.h"

namespace zapis::cli {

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
  bool voice = false;
  bool no_dither = false;
  bool trim = false;
  std::optional<double> wait_seconds;
  bool repeat = false;
  bool convert = false;
  std::optional<std::string> record;
  // A child loading one board for a parent that loads several at once:
  // report lines for it besides the log (upload/worker_protocol.h), and the port it
  // handed over, open and greeted, when it found the board itself.
  bool worker = false;
  std::optional<std::int64_t> port_handle;
  bool quiet = false;                    // one line a board instead of the log
  std::vector<std::string> check_paths;  // check: folders or files to judge
};

// The sound folder asked for, or the current one.
std::filesystem::path dir_of(const Request& r);

// port_commands.cpp
int run_scan(Streams& s);
int run_ports(Streams& s);
// What ports prints for `ports`: one a line, in columns: name, device,
// state, and what the adapter says it is, whatever bytes the system gave
// for those shown harmless.
std::string ports_table(const std::vector<serial::PortInfo>& ports);
// Text read from the system, safe to print: each control character, and
// each byte that is no UTF-8, as \xNN.
std::string printable(std::string_view text);

// board_commands.cpp
int run_connect(Streams& s, const Request& r);
int run_upload(Streams& s, const Request& r);

// sound_commands.cpp
int run_check(Streams& s, const Request& r);
int run_convert(Streams& s, const Request& r);

// play_command.cpp
int run_play(Streams& s, const Request& r);

// Whether `dir` is a folder; says so on stderr when not.
bool folder_there(Streams& s, const std::filesystem::path& dir);

// The files an upload of `kind` needs, judged before the port is opened, so
// a file the upload would refuse sends not a byte: the log line of each
// that would not go on stdout, and why or how to convert it on stderr.
// Says nothing when all are fine.
bool sounds_ready(Streams& s, protocol::UploadKind kind, const std::filesystem::path& dir);

}  // namespace zapis::cli
