#include "cli/upload/batch.h"

#include <string>

#include "base/numbers.h"
#include "cli/commands.h"
#include "cli/upload/boards.h"
#include "cli/upload/find_port.h"
#include "cli/upload/record.h"
#include "cli/upload/tally.h"
#include "serial/channel.h"
#include "serial/ports.h"

namespace zapis::cli {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* text_board = "Плата ";
constexpr const char* text_failed = ": ошибка: ";
constexpr const char* text_waiting = "Ждите плату на ";
constexpr const char* text_waiting_any = "Ждите плату на любом порту";
constexpr const char* text_unplug = "Отключите плату и подключите следующую";
constexpr const char* text_written_quiet = ": записано, ";

// How often a waiting loop looks whether a device is there.
constexpr std::chrono::milliseconds presence_interval{200};

// The loop of a batch: its counts and what it says between boards.
class BatchRun {
 public:
  BatchRun(Streams& s, const UploadPlan& plan, std::optional<BoardRecord> record)
      : s_(s), plan_(plan), tally_(s, std::move(record), plan.record.value_or("")) {}

  int run() {
    for (;;) {
      if (tally_.written() + tally_.failed() > 0 && !files_ready()) return summary(false, true);
      std::optional<Port> port = next_board();
      if (!port) return summary(false);
      // A sound that went bad since the start is no board's fault: the
      // batch ends with the file's line instead of blaming every board.
      if (!files_ready()) return summary(false, true);
      const BoardLoad load = load_one(*port);
      if (load.result == BoardLoad::Result::failed && !files_ready()) return summary(false, true);
      if (load.result == BoardLoad::Result::interrupted) {
        if (load.mid_upload) {
          stopped(s_, true);
          return summary(true);
        }
        serial::close_port();
        return summary(false);
      }
      if (!unplugged(*port)) return summary(false);
    }
  }

  // The one board of an upload without --repeat.
  int once(const Port& port) {
    const BoardLoad load = load_one(port);
    if (load.result == BoardLoad::Result::interrupted) {
      if (!load.mid_upload) serial::close_port();
      const int status = stopped(s_, load.mid_upload);
      tally_.say_rows_missing();
      return status;
    }
    tally_.say_rows_missing();
    return tally_.status(load.result == BoardLoad::Result::written ? exit_ok : exit_failed);
  }

 private:
  // Waits for the next board to be there: on its port, or on any port for
  // auto. nullopt on a stop request.
  std::optional<Port> next_board() {
    if (const std::string name = plan_.port_name(); name != "auto") {
      const Port port = port_named(name);
      if (!serial::device_exists(port.device)) {
        note(std::string(text_waiting) + port.name);
        while (!serial::device_exists(port.device))
          if (!pause_unless_stopped(presence_interval)) return std::nullopt;
      }
      // A board just plugged in needs a moment before it answers.
      Port answered = port;
      answered.greeted = await_board(port.device, plan_.answer_bound());
      if (!answered.greeted && serial::stop_requested()) return std::nullopt;
      return answered;
    }
    // Each change of what is found is said once: none yet, or several.
    std::string said;
    const BoardSearch search =
        search_boards(std::nullopt, false, [&](const std::vector<Port>& found) {
          const std::string now = found.empty() ? text_waiting_any : several_boards_line(found);
          if (now != said) note(now);
          said = now;
        });
    if (search.end != BoardSearch::End::found) return std::nullopt;
    return search.port;
  }

  BoardLoad load_one(const Port& port) {
    const auto wall = std::chrono::system_clock::now();
    const auto start = Clock::now();
    const BoardLoad load = load_board(s_, port.device, plan_.kinds, plan_.dir,
                                      {.greeted = port.greeted, .quiet = plan_.quiet});
    // Stopped before anything was sent: no board to report.
    if (load.result == BoardLoad::Result::interrupted && !load.mid_upload) return load;
    const std::chrono::duration<double> took = Clock::now() - start;
    const int number = tally_.number_board();
    const BoardTally::End how = load.result == BoardLoad::Result::written ? BoardTally::End::written
                                : load.result == BoardLoad::Result::interrupted
                                    ? BoardTally::End::cut
                                    : BoardTally::End::failed;
    tally_.end(number, port, how, load.reason, wall, took, load.sounds, plan_.repeat,
               [&](const BoardEnd& end) {
                 if (!plan_.repeat && !plan_.quiet) return;
                 s_.out << (plan_.quiet ? quiet_line(number, load, took) : end.line) << '\n';
                 if (s_.out_is_terminal && plan_.repeat) s_.out << '\a';
                 s_.out << std::flush;
               });
    return load;
  }

  // Waits until the board's device is gone; false on a stop request.
  bool unplugged(const Port& port) {
    if (!serial::device_exists(port.device)) return true;
    note(text_unplug);
    while (serial::device_exists(port.device))
      if (!pause_unless_stopped(presence_interval)) return false;
    return true;
  }

  // The sounds as the batch began with them, judged again; when one is no
  // longer fit, its lines are said as at the start.
  bool files_ready() {
    bool ready = true;
    for (const protocol::UploadKind kind : plan_.kinds)
      for (const protocol::SoundCheck& c : protocol::check_upload(kind, plan_.dir))
        ready = ready && c.line.empty();
    if (ready) return true;
    for (const protocol::UploadKind kind : plan_.kinds) sounds_ready(s_, kind, plan_.dir);
    return false;
  }

  int summary(bool interrupted, bool files_failed = false) {
    tally_.say_counts();
    tally_.say_rows_missing();
    if (interrupted) return exit_interrupted;
    return tally_.status(tally_.failed() == 0 && !files_failed ? exit_ok : exit_failed);
  }

  // "Плата 12: записано, 3 мин 12 с": with --quiet, the one line a board.
  static std::string quiet_line(int number, const BoardLoad& load,
                                std::chrono::duration<double> took) {
    std::string line = text_board + std::to_string(number);
    if (load.result == BoardLoad::Result::written)
      return line + text_written_quiet + duration_text(took);
    return line + text_failed +
           (load.result == BoardLoad::Result::interrupted ? "Запись прервана" : load.reason);
  }

  // What the operator is waiting for, on stderr: stdout keeps the log and
  // one line a board.
  void note(const std::string& line) { s_.err << line << '\n' << std::flush; }

  Streams& s_;
  const UploadPlan& plan_;
  BoardTally tally_;
};

}  // namespace

int run_batch(Streams& s, const UploadPlan& plan, std::optional<BoardRecord> record) {
  return BatchRun(s, plan, std::move(record)).run();
}

int run_once(Streams& s, const UploadPlan& plan, const Port& port,
             std::optional<BoardRecord> record) {
  return BatchRun(s, plan, std::move(record)).once(port);
}

}  // namespace zapis::cli
