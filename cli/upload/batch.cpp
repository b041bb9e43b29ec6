#include "cli/upload/batch.h"

#include <string>

#include "base/utf8_path.h"
#include "cli/commands.h"
#include "cli/upload/boards.h"
#include "cli/upload/find_port.h"
#include "cli/upload/record.h"
#include "serial/channel.h"
#include "serial/ports.h"

namespace zapis::cli {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* text_board = "Плата ";
constexpr const char* text_failed = ": ошибка: ";
constexpr const char* text_summary_written = "Записано плат: ";
constexpr const char* text_summary_failed = ", с ошибкой: ";
constexpr const char* text_waiting = "Ждите плату на ";
constexpr const char* text_waiting_any = "Ждите плату на любом порту";
constexpr const char* text_unplug = "Отключите плату и подключите следующую";
constexpr const char* text_written_quiet = ": записано, ";
constexpr const char* text_row_failed = ": строка не записана в файл ";
constexpr const char* text_row_later = "; она будет записана со строкой следующей платы";
constexpr const char* text_rows_missing = "Не записаны в файл строки плат: ";

// How often a waiting loop looks whether a device is there.
constexpr std::chrono::milliseconds presence_interval{200};

// The loop of a batch: its counts and what it says between boards.
class BatchRun {
 public:
  BatchRun(Streams& s, const Batch& batch, std::optional<BoardRecord> record)
      : s_(s), batch_(batch), record_(std::move(record)) {}

  int run() {
    for (;;) {
      if (boards_ > 0 && !files_ready()) return summary(false, true);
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
      rows_missing();
      return status;
    }
    rows_missing();
    return load.result == BoardLoad::Result::written ? exit_ok : exit_failed;
  }

 private:
  // Waits for the next board to be there: on its port, or on any port for
  // auto. nullopt on a stop request.
  std::optional<Port> next_board() {
    if (batch_.port != "auto") {
      const Port port = port_named(batch_.port);
      if (!serial::device_exists(port.device)) {
        note(std::string(text_waiting) + port.name);
        while (!serial::device_exists(port.device))
          if (!pause_unless_stopped(presence_interval)) return std::nullopt;
      }
      // A board just plugged in needs a moment before it answers.
      Port answered = port;
      answered.greeted = await_board(port.device, batch_.answer_bound);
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
    ++boards_;
    const auto wall = std::chrono::system_clock::now();
    const auto start = Clock::now();
    const BoardLoad load = load_board(s_, port.device, batch_.kinds, batch_.dir,
                                      {.greeted = port.greeted, .quiet = batch_.quiet});
    if (load.result == BoardLoad::Result::interrupted && !load.mid_upload) {
      --boards_;  // stopped before anything was sent: no board to report
      return load;
    }
    const std::chrono::duration<double> took = Clock::now() - start;
    const bool written = load.result == BoardLoad::Result::written;
    ++(written ? written_ : failed_);
    const BoardEnd end =
        board_end(boards_, port, written,
                  load.result == BoardLoad::Result::interrupted ? "Запись прервана" : load.reason,
                  wall, took, load.sounds);
    const std::string& line = end.line;
    const BoardRow& row = end.row;
    if (batch_.repeat || batch_.quiet) {
      s_.out << (batch_.quiet ? quiet_line(load, took) : line) << '\n';
      if (s_.out_is_terminal && batch_.repeat) s_.out << '\a';
      s_.out << std::flush;
    }
    if (record_) record(row);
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
    for (const protocol::UploadKind kind : batch_.kinds)
      for (const protocol::SoundCheck& c : protocol::check_upload(kind, batch_.dir))
        ready = ready && c.line.empty();
    if (ready) return true;
    for (const protocol::UploadKind kind : batch_.kinds) sounds_ready(s_, kind, batch_.dir);
    return false;
  }

  int summary(bool interrupted, bool files_failed = false) {
    s_.out << text_summary_written << written_ << text_summary_failed << failed_ << '\n'
           << std::flush;
    rows_missing();
    if (interrupted) return exit_interrupted;
    return failed_ == 0 && !files_failed ? exit_ok : exit_failed;
  }

  // "Плата 12: записано, 3 мин 12 с": with --quiet, the one line a board.
  std::string quiet_line(const BoardLoad& load, std::chrono::duration<double> took) const {
    std::string line = text_board + std::to_string(boards_);
    if (load.result == BoardLoad::Result::written)
      return line + text_written_quiet + duration_text(took);
    return line + text_failed +
           (load.result == BoardLoad::Result::interrupted ? "Запись прервана" : load.reason);
  }

  // The row goes with any earlier one that could not be written; a row
  // that cannot be written now is said at once, naming its board.
  void record(const BoardRow& row) {
    unrecorded_.push_back(boards_);
    std::string reason;
    if (record_->append(row, reason)) {
      unrecorded_.clear();
      return;
    }
    s_.err << text_board << boards_ << text_row_failed << text_of_record() << " (" << reason << ")"
           << text_row_later << '\n'
           << std::flush;
  }

  // At the end: the boards whose rows never got into the record.
  void rows_missing() {
    if (unrecorded_.empty()) return;
    std::string boards;
    for (const int n : unrecorded_) boards += (boards.empty() ? "" : ", ") + std::to_string(n);
    s_.err << text_rows_missing << boards << ": " << text_of_record() << '\n' << std::flush;
  }

  // What the operator is waiting for, on stderr: stdout keeps the log and
  // one line a board.
  void note(const std::string& line) { s_.err << line << '\n' << std::flush; }

  std::string text_of_record() const { return batch_.record ? utf8(*batch_.record) : ""; }

  Streams& s_;
  const Batch& batch_;
  std::optional<BoardRecord> record_;
  int boards_ = 0, written_ = 0, failed_ = 0;
  std::vector<int> unrecorded_;  // boards whose rows are not in the record yet
};

}  // namespace

namespace {

// The record asked for, open; nullopt when none is asked for. False when it
// was asked for and cannot be had, having said why.
bool open_record(Streams& s, const Batch& batch, std::optional<BoardRecord>& record) {
  if (!batch.record) return true;
  std::string error;
  record = BoardRecord::open(*batch.record, error);
  if (record) return true;
  s.err << "Не удалось открыть файл: " << utf8(*batch.record) << " (" << error << ")\n"
        << std::flush;
  return false;
}

}  // namespace

int run_batch(Streams& s, const Batch& batch) {
  std::optional<BoardRecord> record;
  if (!open_record(s, batch, record)) return exit_failed;
  return BatchRun(s, batch, std::move(record)).run();
}

int run_once(Streams& s, const Batch& batch, const Port& port) {
  std::optional<BoardRecord> record;
  if (!open_record(s, batch, record)) return exit_failed;
  return BatchRun(s, batch, std::move(record)).once(port);
}

}  // namespace zapis::cli
