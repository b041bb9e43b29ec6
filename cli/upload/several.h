// Several boards at once: each board is loaded by a child zapis-cli of its
// own (the channel is one port a process), started the moment its board is
// there, while this process shows one progress line a board on a terminal,
// each board's log lines after its port's name, and each board's result
// line and record row as it ends.
#pragma once

#include <optional>
#include <vector>

#include "cli/streams.h"
#include "cli/upload/find_port.h"
#include "cli/upload/plan.h"
#include "cli/upload/record.h"
#include "protocol/connect.h"

namespace zapis::cli {

// Loads the boards, a row a board in `record` when open; `first` are boards already greeted
// (protocol::greet_all over the devices of `first_ports`), loaded first. One line a board on stdout
// ("Плата 1: записано за 0:05 (COM5)"), the counts at the end; the exit status: 0 only when every
// board was written.
int run_several(Streams& s, const UploadPlan& plan, std::optional<BoardRecord> record,
                protocol::Greeted* first = nullptr, const std::vector<Port>& first_ports = {});

}  // namespace zapis::cli
