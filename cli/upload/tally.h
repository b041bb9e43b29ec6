// The boards of one upload run, counted as each ends, whether the run loads
// one board, a batch of them one after another or several at once: each
// board's number, its line and its record row; and at the end the counts
// and the boards whose rows never got into the record.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/streams.h"
#include "cli/upload/boards.h"
#include "cli/upload/find_port.h"
#include "cli/upload/record.h"

namespace zapis::cli {

// The record asked for (`path`), open before anything goes to a board; none
// when none is asked for. False when it cannot be had, having said why.
bool open_record(Streams& s, const std::optional<std::filesystem::path>& path,
                 std::optional<BoardRecord>& record);

class BoardTally {
 public:
  // `record`, when given, gets one row a board; `record_path` names it in
  // what is said about it.
  BoardTally(Streams& s, std::optional<BoardRecord> record, std::filesystem::path record_path = {});

  // The next board's number: 1, then 2, ...
  int number_board() { return ++numbered_; }

  // How a board's load ended: all its sounds taken, a failure, or cut short
  // by a stop during an upload.
  enum class End { written, failed, cut };

  // Counts the board, has `show` say its line, and appends its row after
  // any row that could not be written before. A row that cannot be written
  // now is said at once on stderr with the board's number and port;
  // `more_may_follow`, another board's row may still take it along.
  void end(int number, const Port& port, End how, const std::string& reason,
           std::chrono::system_clock::time_point began, std::chrono::duration<double> took,
           std::vector<SoundSent> sounds, bool more_may_follow,
           const std::function<void(const BoardEnd&)>& show);

  // A board that failed before it could be loaded at all: counted, with no
  // line and no row.
  void count_failed() { ++failed_; }

  // "Записано плат: 2, с ошибкой: 1" on stdout.
  void say_counts();

  // The boards whose rows are not in the record, on stderr, once; when any
  // of them was written, one more line says that the evidence of it is
  // missing.
  void say_rows_missing();

  int written() const { return written_; }
  int failed() const { return failed_; }

  // The exit status a run that would end with `status` ends with: a run
  // whose boards were all loaded still fails when a row of one of them is
  // not in the record.
  int status(int status) const;

 private:
  struct Missing {
    int number;
    std::string port;
    bool written;
  };

  Streams& s_;
  std::optional<BoardRecord> record_;
  std::string record_name_;
  int numbered_ = 0, written_ = 0, failed_ = 0;
  std::vector<Missing> missing_;  // boards whose rows are not in the record yet
  bool missing_said_ = false;
};

}  // namespace zapis::cli
