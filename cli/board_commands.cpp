// connect and upload: one board, or a batch of them.
#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include "base/utf8_path.h"
#include "cli/commands.h"
#include "cli/console_window.h"
#include "cli/upload/batch.h"
#include "cli/upload/boards.h"
#include "cli/upload/find_port.h"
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

std::vector<protocol::UploadKind> kinds_of(const Request& r) {
  if (r.kind == "messages") return {protocol::UploadKind::messages};
  if (r.kind == "siren") return {protocol::UploadKind::siren};
  return {protocol::UploadKind::messages, protocol::UploadKind::siren};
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

// "COM5,COM6" names two ports; a single name, one. Read as a person writes
// a list: "COM5, COM6" names the same two, and an empty name (a trailing
// comma, two commas) names none.
std::vector<Port> ports_listed(const std::string& argument) {
  std::vector<Port> ports;
  for (std::size_t start = 0; start <= argument.size();) {
    const std::size_t comma = std::min(argument.find(',', start), argument.size());
    std::string_view name = std::string_view(argument).substr(start, comma - start);
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    if (!name.empty()) ports.push_back(port_named(std::string(name)));
    start = comma + 1;
  }
  return ports;
}

// A child of an upload of several boards: loads its one board and says how
// each sound went and how the load ended, for the parent's result line and
// record row.
int run_worker(Streams& s, const Request& r, const std::vector<protocol::UploadKind>& kinds,
               const std::filesystem::path& dir) {
  stop_when_parent_gone();
  const Port port = port_named(r.port);
  bool greeted = false;
  if (r.port_handle) {
    serial::adopt_port(static_cast<std::intptr_t>(*r.port_handle), port.device);
    greeted = true;
  } else if (const auto wait = wait_of(r)) {
    greeted = await_board(port.device, *wait);
  }
  const BoardLoad load =
      load_board(s, port.device, kinds, dir, {.greeted = greeted, .report = true});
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

}  // namespace

int run_upload(Streams& s, const Request& r) {
  const std::vector<protocol::UploadKind> kinds = kinds_of(r);
  const std::filesystem::path dir = dir_of(r);
  // A child trusts its parent, which judged (and converted) the files before
  // it started any child: the upload's own open judges them once more.
  if (r.worker) return run_worker(s, r, kinds, dir);
  if (!folder_there(s, dir)) return exit_failed;
  if (r.convert) {
    // The same preparation the windows offer, without the question; what it
    // did goes to the log, before the files are judged as always.
    ConsoleWindow window(s.out, nullptr);
    for (const protocol::UploadKind kind : kinds)
      protocol::prepare_upload_sounds(window, kind, dir, protocol::Preparing::convert);
  }
  bool ready = true;
  for (const protocol::UploadKind kind : kinds) ready = sounds_ready(s, kind, dir) && ready;
  if (!ready) return exit_failed;
  // A record that cannot be had ends the run before any port is touched:
  // a board loaded with no row to show for it is what the record is there
  // to prevent.
  std::optional<std::filesystem::path> record_path;
  if (r.record) record_path = utf8_path(*r.record);
  std::optional<BoardRecord> record;
  if (!open_record(s, record_path, record)) return exit_failed;

  const std::vector<Port> listed = r.port == "auto" ? std::vector<Port>{} : ports_listed(r.port);
  // One port named, however it was written ("COM5," or " COM5"): by its name.
  const std::string port_name = listed.size() == 1 ? listed.front().name : r.port;
  Several several;
  several.kind = r.kind;
  several.dir = dir;
  several.record = record_path;
  several.repeat = r.repeat;
  several.quiet = r.quiet;
  several.wait = std::chrono::duration<double>(r.wait_seconds.value_or(0));
  several.trace = r.trace;
  // Every board at once: the ports listed, or with auto and --repeat every
  // board as it appears, each greeted with all the others.
  if (listed.size() > 1 || (r.port == "auto" && r.repeat)) {
    several.ports = listed;
    several.find = r.repeat || r.port == "auto";
    return run_several(s, several, std::move(record));
  }
  Batch batch{
      port_name,   kinds,    dir,    std::chrono::duration<double>(r.wait_seconds.value_or(10)),
      record_path, r.repeat, r.quiet};
  if (r.repeat) return run_batch(s, batch, std::move(record));
  BoardSearch found;
  const std::optional<Port> port = choose_port(s, port_name, wait_of(r), &found);
  if (serial::stop_requested()) return stopped(s, false);
  if (!port && found.end == BoardSearch::End::several) {
    // auto found several boards: all of them are loaded, each greeted once.
    several.find = true;
    return run_several(s, several, std::move(record), &found.greeted, found.greeted_among);
  }
  if (!port) return exit_failed;
  if (r.record || r.quiet) return run_once(s, batch, *port, std::move(record));
  const BoardLoad load = load_board(s, port->device, kinds, dir, {.greeted = port->greeted});
  if (load.result == BoardLoad::Result::interrupted) return stopped(s, load.mid_upload);
  return load.result == BoardLoad::Result::written ? exit_ok : exit_failed;
}

}  // namespace zapis::cli
