/*
 * Counts the boards of a run as each ends, hands each board's line to a caller-given `show`, and
 * appends its row to the record when one is open. A row that cannot be appended is kept in
 * `missing_` until a later append succeeds. At the run's end the caller asks for the counts, then
 * the boards still missing, then the exit status, which `missing_` can turn from success to
 * failure.
 */
#include "cli/upload/tally.h"

#include <algorithm>
#include <utility>

#include "base/utf8_path.h"

namespace zapis::cli {
namespace {

constexpr const char* text_summary_written = "Записано плат: ";
constexpr const char* text_summary_failed = ", с ошибкой: ";
constexpr const char* text_board = "Плата ";
constexpr const char* text_row_failed = ": строка не записана в файл ";
constexpr const char* text_row_later = "; она будет записана со строкой следующей платы";
constexpr const char* text_rows_missing = "Не записаны в файл строки плат: ";
constexpr const char* text_evidence_missing =
    "Звуки в платы записаны, но строк о них в файле нет: ";

}  // namespace

BoardTally::BoardTally(Streams& s, std::optional<BoardRecord> record,
                       std::filesystem::path record_path)
    : s_(s), record_(std::move(record)), record_name_(utf8(record_path)) {}

bool open_record(Streams& s, const std::optional<std::filesystem::path>& path,
                 std::optional<BoardRecord>& record) {
  // No record asked for is no failure: `record` is left as it was.
  if (!path) return true;
  std::string error;
  record = BoardRecord::open(*path, error);
  if (record) return true;
  s.err << "Не удалось открыть файл: " << utf8(*path) << " (" << error << ")\n" << std::flush;
  return false;
}

void BoardTally::end(int number, const Port& port, End how, const std::string& reason,
                     std::chrono::system_clock::time_point began,
                     std::chrono::duration<double> took, std::vector<SoundSent> sounds,
                     bool more_may_follow, const std::function<void(const BoardEnd&)>& show) {
  const bool written = how == End::written;
  // A cut board counts as failed, as a failed one does.
  ++(written ? written_ : failed_);
  // A cut board's line gives a fixed reason, not the one it was given.
  const BoardEnd end =
      board_end(number, port, written, how == End::cut ? "Запись прервана" : reason, began, took,
                std::move(sounds));
  show(end);
  if (!record_) return;
  // Added before the append, so it stays listed when the append fails.
  missing_.push_back({number, port.name, written});
  std::string why;
  if (record_->append(end.row, why)) {
    // The rows that waited went in with this one.
    missing_.clear();
    return;
  }
  s_.err << text_board << number << " (" << port.name << ")" << text_row_failed << record_name_
         << " (" << why << ")" << (more_may_follow ? text_row_later : "") << '\n'
         << std::flush;
}

void BoardTally::say_counts() {
  s_.out << text_summary_written << written_ << text_summary_failed << failed_ << '\n'
         << std::flush;
}

void BoardTally::say_rows_missing() {
  // Said once, however often it is called.
  if (missing_.empty() || missing_said_) return;
  missing_said_ = true;
  // In the boards' order, whichever ended first.
  std::vector<Missing> missing = missing_;
  std::sort(missing.begin(), missing.end(),
            [](const Missing& a, const Missing& b) { return a.number < b.number; });
  std::string boards;
  bool any_written = false;
  for (const Missing& m : missing) {
    boards += (boards.empty() ? "" : ", ") + std::to_string(m.number) + " (" + m.port + ")";
    any_written = any_written || m.written;
  }
  s_.err << text_rows_missing << boards << ": " << record_name_ << '\n';
  if (any_written) s_.err << text_evidence_missing << record_name_ << '\n';
  s_.err << std::flush;
}

int BoardTally::status(int status) const {
  // For example, every board written gives exit_ok, but with one row missing the run ends with
  // exit_failed; any other status passes through unchanged.
  return status == exit_ok && !missing_.empty() ? exit_failed : status;
}

}  // namespace zapis::cli
