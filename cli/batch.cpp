#include "cli/batch.h"

#include <string>

#include "base/utf8_path.h"
#include "cli/boards.h"
#include "cli/find_port.h"
#include "cli/record.h"
#include "serial/channel.h"
#include "serial/ports.h"

namespace zapis::cli {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* text_board = "Плата ";
constexpr const char* text_written_in = ": записано за ";
constexpr const char* text_failed = ": ошибка: ";
constexpr const char* text_serial = ", серийный ";
constexpr const char* text_result_written = "записано";
constexpr const char* text_result_failed = "ошибка: ";
constexpr const char* text_summary_written = "Записано плат: ";
constexpr const char* text_summary_failed = ", с ошибкой: ";
constexpr const char* text_waiting = "Ждите плату на ";
constexpr const char* text_waiting_any = "Ждите плату на любом порту";
constexpr const char* text_unplug = "Отключите плату и подключите следующую";
constexpr const char* text_record_failed = "Не удалось записать строку в файл: ";

// How often a waiting loop looks whether a device is there.
constexpr std::chrono::milliseconds presence_interval{200};

// The loop of a batch: its counts and what it says between boards.
class BatchRun {
 public:
  BatchRun(Streams& s, const Batch& batch, std::optional<BoardRecord> record)
      : s_(s), batch_(batch), record_(std::move(record)) {}

  int run() {
    for (;;) {
      std::optional<Port> port = next_board();
      if (!port) return summary(false);
      const BoardLoad load = load_one(*port);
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
    const BoardLoad load =
        load_board(s_, port.device, batch_.kinds, batch_.dir, {.greeted = port.greeted});
    if (load.result == BoardLoad::Result::interrupted && !load.mid_upload) {
      --boards_;  // stopped before anything was sent: no board to report
      return load;
    }
    const std::chrono::duration<double> took = Clock::now() - start;
    const std::string serial_number = serial::port_details(port.device).usb.serial_number;
    std::string line = text_board + std::to_string(boards_);
    BoardRow row{wall, port.name, port.device, serial_number, {}, took.count(), load.sounds};
    if (load.result == BoardLoad::Result::written) {
      ++written_;
      line += text_written_in + elapsed_text(took) + " (" + port.name;
      if (!serial_number.empty()) line += text_serial + serial_number;
      line += ")";
      row.result = text_result_written;
    } else {
      ++failed_;
      const std::string reason =
          load.result == BoardLoad::Result::interrupted ? "Запись прервана" : load.reason;
      line += text_failed + reason;
      row.result = text_result_failed + reason;
    }
    s_.out << line << '\n';
    if (s_.out_is_terminal) s_.out << '\a';
    s_.out << std::flush;
    if (record_ && !record_->append(row))
      s_.err << text_record_failed << text_of_record() << '\n' << std::flush;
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

  int summary(bool interrupted) {
    s_.out << text_summary_written << written_ << text_summary_failed << failed_ << '\n'
           << std::flush;
    if (interrupted) return exit_interrupted;
    return failed_ == 0 ? exit_ok : exit_failed;
  }

  // What the operator is waiting for, on stderr: stdout keeps the log and
  // one line a board.
  void note(const std::string& line) { s_.err << line << '\n' << std::flush; }

  std::string text_of_record() const { return batch_.record ? utf8(*batch_.record) : ""; }

  Streams& s_;
  const Batch& batch_;
  std::optional<BoardRecord> record_;
  int boards_ = 0, written_ = 0, failed_ = 0;
};

}  // namespace

int run_batch(Streams& s, const Batch& batch) {
  std::optional<BoardRecord> record;
  if (batch.record) {
    std::string error;
    record = BoardRecord::open(*batch.record, error);
    if (!record) {
      s.err << "Не удалось открыть файл: " << utf8(*batch.record) << " (" << error << ")\n"
            << std::flush;
      return exit_failed;
    }
  }
  return BatchRun(s, batch, std::move(record)).run();
}

}  // namespace zapis::cli
