// Loading one board: the connect, each upload asked for, and the end byte,
// with the progress bar on a terminal and a count and digest of every sound
// that went out, for the record of a batch.
#pragma once

#include <chrono>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "cli/console_window.h"
#include "cli/streams.h"
#include "cli/upload/find_port.h"
#include "cli/upload/record.h"
#include "protocol/connect.h"
#include "protocol/upload.h"

namespace zapis::cli {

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

// How a board is loaded besides the defaults: `greeted`, its port is the
// channel's already and its board has just answered a greeting, so the
// connect sends nothing (one greeting a board); `report`, each block's
// progress goes to stdout as a report line for a parent process
// (worker_protocol.h) instead of a bar; `quiet` keeps the log lines off stdout.
struct LoadWay {
  bool greeted = false;
  bool report = false;
  bool quiet = false;
};

// How one board ended, as the batch and the upload of several boards say
// it: its line ("Плата 3: записано за 1:32 (COM5, серийный A50285BI)",
// "Плата 3: ошибка: REASON") and its record row. `reason` is for a board not
// written; the adapter's serial number is read from the system and shown
// with control characters escaped.
struct BoardEnd {
  std::string line;
  BoardRow row;
};
BoardEnd board_end(int number, const Port& port, bool written, const std::string& reason,
                   std::chrono::system_clock::time_point began, std::chrono::duration<double> took,
                   std::vector<SoundSent> sounds);

BoardLoad load_board(Streams& s, const std::string& device,
                     std::span<const protocol::UploadKind> kinds, const std::filesystem::path& dir,
                     LoadWay way = {});

// "1:32" for 92 seconds, "1:02:05" past an hour.
std::string elapsed_text(std::chrono::duration<double> time);

}  // namespace zapis::cli
