// connect and upload: one board, or a batch of them.
#include <chrono>
#include <optional>

#include "cli/commands.h"
#include "cli/console_window.h"
#include "cli/upload/batch.h"
#include "cli/upload/boards.h"
#include "cli/upload/find_port.h"
#include "cli/upload/plan.h"
#include "cli/upload/several.h"
#include "cli/upload/tally.h"
#include "cli/upload/worker_protocol.h"
#include "cli/upload/workers.h"
#include "protocol/prepare.h"
#include "protocol/session.h"
#include "serial/channel.h"

namespace zapis::cli {
namespace {

std::optional<std::chrono::duration<double>> wait_of(const Request& r) {
  if (!r.wait_seconds) return std::nullopt;
  return std::chrono::duration<double>(*r.wait_seconds);
}

}  // namespace

int run_connect(Streams& s, const Request& r) {
  const std::optional<Port> port = choose_port(s, r.port, wait_of(r));
  if (serial::stop_requested()) return stopped(s, false);
  if (!port) return exit_failed;
  ConsoleWindow window(s.out, nullptr);
  const auto outcome = port->greeted ? protocol::connect_answered(window)
                                     : connect_reporting(window, s, port->device);
  if (outcome == protocol::ConnectOutcome::interrupted || serial::stop_requested())
    return stopped(s, false);
  if (outcome != protocol::ConnectOutcome::connected) {
    serial::close_port();
    return exit_failed;
  }
  protocol::end_session();
  return exit_ok;
}

namespace {

// A child of an upload of several boards: loads its one board and says how
// each sound went and how the load ended, for the parent's result line and
// record row. It trusts its parent, which judged (and converted) the files
// before it started any child: the upload's own open judges them once more.
int run_worker(Streams& s, const UploadPlan& plan) {
  stop_when_parent_gone();
  const Port& port = plan.ports.front();
  bool greeted = false;
  if (plan.port_handle) {
    serial::adopt_port(static_cast<std::intptr_t>(*plan.port_handle), port.device);
    greeted = true;
  } else if (plan.wait) {
    greeted = await_board(port.device, *plan.wait);
  }
  const BoardLoad load =
      load_board(s, port.device, plan.kinds, plan.dir, {.greeted = greeted, .report = true});
  for (const SoundSent& sound : load.sounds) s.out << sound_report(sound) << '\n';
  switch (load.result) {
    case BoardLoad::Result::written:
      s.out << result_report(WorkerEnd::written) << '\n' << std::flush;
      return exit_ok;
    case BoardLoad::Result::failed:
      s.out << result_report(WorkerEnd::failed, load.reason) << '\n' << std::flush;
      return exit_failed;
    case BoardLoad::Result::interrupted:
      s.out << result_report(load.mid_upload ? WorkerEnd::cut : WorkerEnd::interrupted) << '\n'
            << std::flush;
      return stopped(s, load.mid_upload);
  }
  return exit_failed;
}

// The files judged, after the preparation asked for, and the record open,
// before any port is touched: a board loaded with no row to show for it is
// what the record is there to prevent. False, having said why, when the
// upload cannot go on.
bool ready_to_load(Streams& s, const UploadPlan& plan, std::optional<BoardRecord>& record) {
  if (!folder_there(s, plan.dir)) return false;
  if (plan.convert) {
    // The same preparation the windows offer, without the question; what it
    // did goes to the log, before the files are judged as always.
    ConsoleWindow window(s.out, nullptr);
    for (const protocol::UploadKind kind : plan.kinds)
      protocol::prepare_upload_sounds(window, kind, plan.dir, protocol::Preparing::convert);
  }
  bool ready = true;
  for (const protocol::UploadKind kind : plan.kinds)
    ready = sounds_ready(s, kind, plan.dir) && ready;
  return ready && open_record(s, plan.record, record);
}

// The board on the port named, or the one where a board answers; when auto
// finds several, all of them are loaded at once, each greeted once.
int run_one_board(Streams& s, const UploadPlan& plan, std::optional<BoardRecord> record) {
  BoardSearch found;
  const std::optional<Port> port = choose_port(s, plan.port_name(), plan.wait, &found);
  if (serial::stop_requested()) return stopped(s, false);
  if (port) return run_once(s, plan, *port, std::move(record));
  if (found.end != BoardSearch::End::several) return exit_failed;
  return run_several(s, plan, std::move(record), &found.greeted, found.greeted_among);
}

}  // namespace

int run_upload(Streams& s, const Request& r) {
  const UploadPlan plan = plan_upload(r);
  std::optional<BoardRecord> record;
  if (plan.way != UploadPlan::Way::worker && !ready_to_load(s, plan, record)) return exit_failed;
  switch (plan.way) {
    case UploadPlan::Way::one_board:
      return run_one_board(s, plan, std::move(record));
    case UploadPlan::Way::batch:
      return run_batch(s, plan, std::move(record));
    case UploadPlan::Way::several:
      return run_several(s, plan, std::move(record));
    case UploadPlan::Way::worker:
      return run_worker(s, plan);
  }
  return exit_failed;
}

}  // namespace zapis::cli
