// connect and upload: one board, or a batch of them.
#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include "base/utf8_path.h"
#include "cli/commands.h"
#include "cli/console_window.h"
#include "cli/upload/batch.h"
#include "cli/upload/boards.h"
#include "cli/upload/find_port.h"
#include "cli/upload/several.h"
#include "cli/upload/worker_report.h"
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

// "COM5,COM6" names two ports; a single name, one.
std::vector<Port> ports_listed(const std::string& argument) {
  std::vector<Port> ports;
  for (std::size_t start = 0; start <= argument.size();) {
    const std::size_t comma = std::min(argument.find(',', start), argument.size());
    if (comma > start) ports.push_back(port_named(argument.substr(start, comma - start)));
    start = comma + 1;
  }
  return ports;
}

// A child of an upload of several boards: loads its one board and says how
// each sound went and how the load ended, for the parent's result line and
// record row.
int run_worker(Streams& s, const Request& r, const std::vector<protocol::UploadKind>& kinds,
               const std::filesystem::path& dir) {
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
  if (r.worker) return run_worker(s, r, kinds, dir);

  const std::vector<Port> listed = r.port == "auto" ? std::vector<Port>{} : ports_listed(r.port);
  Several several;
  several.kind = r.kind;
  several.dir = dir;
  if (r.record) several.record = utf8_path(*r.record);
  several.repeat = r.repeat;
  several.wait = std::chrono::duration<double>(r.wait_seconds.value_or(0));
  several.trace = r.trace;
  // Every board at once: the ports listed, or with auto and --repeat every
  // board as it appears, each greeted with all the others.
  if (listed.size() > 1 || (r.port == "auto" && r.repeat)) {
    several.ports = listed;
    several.find = r.repeat || r.port == "auto";
    return run_several(s, several);
  }
  Batch batch{
      r.port,       kinds,    dir,    std::chrono::duration<double>(r.wait_seconds.value_or(10)),
      std::nullopt, r.repeat, r.quiet};
  if (r.record) batch.record = utf8_path(*r.record);
  if (r.repeat) return run_batch(s, batch);
  BoardSearch found;
  const std::optional<Port> port = choose_port(s, r.port, wait_of(r), &found);
  if (serial::stop_requested()) return stopped(s, false);
  if (!port && found.end == BoardSearch::End::several) {
    // auto found several boards: all of them are loaded, each greeted once.
    several.find = true;
    return run_several(s, several, &found.greeted, found.greeted_among);
  }
  if (!port) return exit_failed;
  if (r.record || r.quiet) return run_once(s, batch, *port);
  const BoardLoad load = load_board(s, port->device, kinds, dir, {.greeted = port->greeted});
  if (load.result == BoardLoad::Result::interrupted) return stopped(s, load.mid_upload);
  return load.result == BoardLoad::Result::written ? exit_ok : exit_failed;
}

}  // namespace zapis::cli
