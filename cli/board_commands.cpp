// connect and upload: one board, or a batch of them.
#include <chrono>
#include <optional>
#include <vector>

#include "base/utf8_path.h"
#include "cli/batch.h"
#include "cli/boards.h"
#include "cli/commands.h"
#include "cli/console_window.h"
#include "cli/find_port.h"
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
  const auto outcome = connect_reporting(window, s, port->device);
  if (outcome == protocol::ConnectOutcome::interrupted || serial::stop_requested())
    return stopped(s, false);
  if (outcome != protocol::ConnectOutcome::connected) {
    serial::close_port();
    return exit_failed;
  }
  protocol::end_session();
  return exit_ok;
}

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

  if (r.repeat) {
    Batch batch{r.port, kinds, dir, std::chrono::duration<double>(r.wait_seconds.value_or(10)),
                std::nullopt};
    if (r.record) batch.record = utf8_path(*r.record);
    return run_batch(s, batch);
  }
  const std::optional<Port> port = choose_port(s, r.port, wait_of(r));
  if (serial::stop_requested()) return stopped(s, false);
  if (!port) return exit_failed;
  const BoardLoad load = load_board(s, port->device, kinds, dir);
  if (load.result == BoardLoad::Result::interrupted) return stopped(s, load.mid_upload);
  return load.result == BoardLoad::Result::written ? exit_ok : exit_failed;
}

}  // namespace zapis::cli
