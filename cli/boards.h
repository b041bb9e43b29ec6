// Finding a board, waiting for one, and loading one after another: what the
// command line adds around the connect and the uploads for a technician
// with one board on an unknown port (auto), a board just plugged in
// (--wait), or a building's worth of boards (--repeat, --record).
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/console_window.h"
#include "cli/record.h"
#include "protocol/connect.h"
#include "protocol/upload.h"

namespace zapis::cli {

// A port as the operator names it ("COM5", or a device path as given) and
// the device that opens it.
struct Port {
  std::string name;
  std::string device;
};

// "com5" is COM5 and opens its slot's device; anything else is a device path.
Port port_named(const std::string& argument);

// The ports `auto` tries, in order: the slots COM1 to COM20, then every
// other port the system lists.
std::vector<Port> candidate_ports();

// The candidates where a board answers a greeting, each greeted once.
// Empty after a stop request.
std::vector<Port> answering_boards();

// "Найдено несколько плат: COM5, COM7; укажите порт".
std::string several_boards_line(const std::vector<Port>& found);

// Greets `device` about once a second until the board answers or `bound`
// has passed; whether it answered. A missing device is waited for too.
// Ends at once, false, on a stop request.
bool await_board(const std::string& device, std::chrono::duration<double> bound);

// Sleeps `time` in short steps; false as soon as a stop is requested.
bool pause_unless_stopped(std::chrono::duration<double> time);

// Connects as the connect button does; after a failure says why on stderr.
protocol::ConnectOutcome connect_reporting(ConsoleWindow& window, Streams& s,
                                           const std::string& device);

// After a stop request: closes the port and, when it came during an upload,
// says what that leaves the board in. The exit status to return.
int stopped(Streams& s, bool mid_upload);

// One board loaded: the connect, each upload of `kinds` in order, and the
// end byte once all of them ended "Записано".
struct BoardLoad {
  enum class Result { written, failed, interrupted };
  Result result = Result::failed;
  std::string reason;             // for failed: the line that says why
  bool mid_upload = false;        // for interrupted: the stop came during an upload
  std::vector<SoundSent> sounds;  // what each sound put on the line
};

BoardLoad load_board(Streams& s, const std::string& device,
                     std::span<const protocol::UploadKind> kinds, const std::filesystem::path& dir);

// The batch: board after board on `port` ("auto" finds each one), each
// loaded when it appears and answers, until Ctrl-C.
struct Batch {
  std::string port;
  std::vector<protocol::UploadKind> kinds;
  std::filesystem::path dir;
  // How long a board that has appeared may take to answer.
  std::chrono::duration<double> answer_bound{10.0};
  std::optional<std::filesystem::path> record;
};

int run_batch(Streams& s, const Batch& batch);

// "1:32" for 92 seconds, "1:02:05" past an hour.
std::string elapsed_text(std::chrono::duration<double> time);

}  // namespace zapis::cli
