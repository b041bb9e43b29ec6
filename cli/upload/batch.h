// The batch (--repeat, --record): board after board on one port, or on any
// port for auto, each loaded when it appears and answers, until Ctrl-C.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/streams.h"
#include "cli/upload/find_port.h"
#include "cli/upload/record.h"
#include "protocol/upload.h"

namespace zapis::cli {

struct Batch {
  std::string port;  // as the operator named it, or "auto"
  std::vector<protocol::UploadKind> kinds;
  std::filesystem::path dir;
  // How long a board that has appeared may take to answer.
  std::chrono::duration<double> answer_bound{10.0};
  std::optional<std::filesystem::path> record;  // named in what is said of the record
  bool repeat = true;  // board after board; false: the one board of run_once
  bool quiet = false;  // no log lines: one line a board
};

// One line a board on stdout, the summary at the end; the exit status.
// `record`, open, gets a row a board.
int run_batch(Streams& s, const Batch& batch, std::optional<BoardRecord> record);

// One board on `port`, loaded and reported as a batch would (its line with
// quiet, its record row): for an upload with --record or --quiet. The exit
// status of an upload.
int run_once(Streams& s, const Batch& batch, const Port& port, std::optional<BoardRecord> record);

}  // namespace zapis::cli
