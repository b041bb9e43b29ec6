// What one upload is to do, read once from its command line: the sounds and
// their folder, the record, the ports and how their boards are found, and
// so which way the boards are loaded. Every way of loading takes it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/upload/find_port.h"
#include "protocol/upload.h"

namespace zapis::cli {

struct UploadPlan {
  enum class Way {
    // The board on the port named, or the one port where a board answers
    // (auto); when several answer, they are all loaded at once.
    one_board,
    // --repeat on one port: board after board, each loaded when it appears
    // and answers, until Ctrl-C.
    batch,
    // Several ports named (COM5,COM6), or auto with --repeat: every board at
    // once, each loaded by a child of its own.
    several,
    // A child of several at once: loads its one board and reports to its
    // parent (worker_protocol.h).
    worker,
  };
  Way way = Way::one_board;

  std::vector<protocol::UploadKind> kinds;  // the uploads, in the order they go
  std::filesystem::path dir;
  // Each sound prepared as the windows offer before the files are judged
  // (--convert).
  bool convert = false;
  std::optional<std::filesystem::path> record;  // named in what is said of the record

  // Board after board: see `batch` and `several`.
  bool repeat = false;
  // Only each board's result line and the summary on standard output, not
  // the boards' log lines.
  bool quiet = false;
  // --trace: the line's bytes; several at once passes it to each child, whose
  // lines come out with its port's name before each.
  bool trace = false;
  // --wait: how long a board may take to be there and answer. One board: as
  // choose_port waits (none, not at all). Several at once without --repeat:
  // how long auto looks for the first boards, and how long each named
  // port's child waits for its board (none, not at all). The batch: how long
  // a board that has appeared may take to answer (answer_bound).
  std::optional<std::chrono::duration<double>> wait;
  std::chrono::duration<double> answer_bound() const {
    return wait.value_or(std::chrono::duration<double>{10.0});
  }

  // The ports as the operator named them ("COM5,COM6"; "COM5, COM6" names
  // the same two); none for auto, however it was written ("auto,"):
  // wherever a board answers. The worker's is its one device as its parent
  // passed it.
  std::vector<Port> ports;
  // The one port of one board and of the batch by its name, however it was
  // written ("COM5," or " COM5"), or "auto".
  std::string port_name() const { return ports.empty() ? "auto" : ports.front().name; }
  // Several at once: the ports are greeted all at once, and each board that
  // answers is handed, greeted, to its child (auto, and --repeat, where a
  // port whose board is done is greeted again once its device has gone and
  // come back); otherwise each named port's child connects as one board's
  // upload does.
  bool find = false;
  // The worker: the port its parent handed over, open and greeted, as the
  // child has it; none when the child opens the port itself.
  std::optional<std::int64_t> port_handle;
};

// The plan of the upload `r` asks for.
UploadPlan plan_upload(const Request& r);

}  // namespace zapis::cli
