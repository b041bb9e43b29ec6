// The batch (--repeat, --record): board after board on one port, or on any
// port for auto, each loaded when it appears and answers, until Ctrl-C.
#pragma once

#include <optional>

#include "cli/streams.h"
#include "cli/upload/find_port.h"
#include "cli/upload/plan.h"
#include "cli/upload/record.h"

namespace zapis::cli {

// One line a board on stdout, the summary at the end; the exit status.
// `record`, open, gets a row a board.
int run_batch(Streams& s, const UploadPlan& plan, std::optional<BoardRecord> record);

// One board on `port`, loaded and reported as a batch would (its line with
// --quiet, its record row with --record). The exit status of an upload.
int run_once(Streams& s, const UploadPlan& plan, const Port& port,
             std::optional<BoardRecord> record);

}  // namespace zapis::cli
