// Several boards at once: each board is loaded by a child zapis-cli of its
// own (the channel is one port a process), started the moment its board is
// there, while this process shows one progress line a board on a terminal,
// each board's log lines after its port's name, and each board's result
// line and record row as it ends.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/streams.h"
#include "cli/upload/find_port.h"
#include "cli/upload/record.h"
#include "protocol/connect.h"
#include "protocol/upload.h"

namespace zapis::cli {

struct Several {
  // The ports to load. Named ports (upload COM5,COM6 KIND) each get a child
  // that connects as a single upload does; with `find`, the ports are
  // greeted all at once and each board that answers is handed, greeted, to
  // its child.
  std::vector<Port> ports;
  bool find = false;
  // Board after board: a port whose board is done is greeted again once its
  // device has gone and come back; ends with Ctrl-C. Without it, `find`
  // looks up to `wait` for the first boards, and the run ends when the
  // boards found then are done; each named port's child waits up to `wait`
  // for its board, as upload --wait does.
  bool repeat = false;
  // Only each board's result line and the summary on standard output, not
  // the boards' log lines.
  bool quiet = false;
  std::chrono::duration<double> wait{0};
  std::string kind;  // as the command line named it: messages, siren or all
  std::filesystem::path dir;
  std::optional<std::filesystem::path> record;  // named in what is said of the record
  // --trace: each child prints its own line's bytes, which come out with its
  // port's name before each line as its other messages do.
  bool trace = false;
};

// Loads the boards, a row a board in `record` when open; `first` are boards already greeted
// (protocol::greet_all over the devices of `first_ports`), loaded first. One line a board on stdout
// ("Плата 1: записано за 0:05 (COM5)"), the counts at the end; the exit status: 0 only when every
// board was written.
int run_several(Streams& s, const Several& job, std::optional<BoardRecord> record,
                protocol::Greeted* first = nullptr, const std::vector<Port>& first_ports = {});

}  // namespace zapis::cli
