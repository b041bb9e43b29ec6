// zapis-cli on a real pseudo-terminal of a given size, and what a terminal
// that size makes of its output: the rows on screen at the end and those
// that scrolled off the top into the history, as an operator scrolling back
// would find them.
#pragma once

#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli_run.h"

namespace zapis::test {

// Runs zapis-cli with `args` to its end, stdout and stderr on one terminal
// `rows` by `columns`; every byte it wrote there (the terminal turns each
// "\n" into "\r\n", as a real one does).
inline Result run_on_terminal(const std::vector<std::string>& args, unsigned short rows,
                              unsigned short columns) {
  Result r;
  int master = -1, slave = -1;
  winsize size{rows, columns, 0, 0};
  if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) return r;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, slave, 1);
  posix_spawn_file_actions_adddup2(&fa, slave, 2);
  posix_spawn_file_actions_addclose(&fa, master);
  std::vector<char*> argv{const_cast<char*>(ZAPIS_CLI)};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const bool started = posix_spawn(&pid, ZAPIS_CLI, &fa, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&fa);
  ::close(slave);
  if (!started) {
    ::close(master);
    return r;
  }
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 30000) <= 0) break;
    char chunk[4096];
    const ssize_t n = ::read(master, chunk, sizeof chunk);
    if (n <= 0) break;  // EIO once the program has ended and closed its side
    r.out.append(chunk, static_cast<std::size_t>(n));
  }
  int st = 0;
  ::waitpid(pid, &st, 0);
  ::close(master);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// A terminal `rows` by `columns` fed a program's output. It knows what the
// program uses: carriage return, line feed (scrolling the top row into the
// history at the foot), cursor up and erase line (ESC [ n A, ESC [ 2 K); the
// bell and other control sequences change nothing on it.
class Terminal {
 public:
  Terminal(std::size_t rows, std::size_t columns)
      : columns_(columns), screen_(rows, std::u32string{}) {}

  void feed(const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
      const auto c = static_cast<unsigned char>(bytes[i]);
      if (c == 0x1B) {
        i = sequence(bytes, i + 1);
        continue;
      }
      ++i;
      if (c == '\r') {
        column_ = 0;
      } else if (c == '\n') {
        line_feed();
      } else if (c >= 0x20) {
        const std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        auto cp = static_cast<char32_t>(n == 1 ? c : c & (0x3Fu >> (n - 1)));
        for (std::size_t k = 1; k < n && i < bytes.size(); ++k, ++i)
          cp = cp << 6 | (static_cast<unsigned char>(bytes[i]) & 0x3Fu);
        put(cp);
      }
    }
  }

  // The rows that scrolled off the top, oldest first, trailing spaces dropped.
  const std::vector<std::u32string>& history() const { return history_; }
  // The rows on screen that hold anything, top first.
  std::vector<std::u32string> screen() const {
    std::vector<std::u32string> rows;
    for (const std::u32string& row : screen_)
      if (!trimmed(row).empty()) rows.push_back(trimmed(row));
    return rows;
  }
  // Every row as it was when erased (ESC [ 2 K): what drawn-over lines showed.
  const std::vector<std::u32string>& erased() const { return erased_; }
  // A character was written past the last column, and the line wrapped.
  bool wrapped() const { return wrapped_; }

 private:
  static std::u32string trimmed(std::u32string row) {
    while (!row.empty() && row.back() == U' ') row.pop_back();
    return row;
  }

  void line_feed() {
    if (row_ + 1 < screen_.size()) {
      ++row_;
      return;
    }
    history_.push_back(trimmed(screen_.front()));
    screen_.erase(screen_.begin());
    screen_.emplace_back();
  }

  void put(char32_t cp) {
    if (column_ >= columns_) {
      wrapped_ = true;
      column_ = 0;
      line_feed();
    }
    std::u32string& row = screen_[row_];
    if (row.size() <= column_) row.resize(column_ + 1, U' ');
    row[column_++] = cp;
  }

  // A control sequence after ESC; the index past it.
  std::size_t sequence(const std::string& bytes, std::size_t i) {
    if (i >= bytes.size() || bytes[i] != '[') return i + 1;
    std::size_t n = 0;
    bool given = false;
    for (++i; i < bytes.size(); ++i) {
      const char c = bytes[i];
      if (c >= '0' && c <= '9') {
        n = n * 10 + static_cast<std::size_t>(c - '0');
        given = true;
      } else if (c != ';') {
        break;
      }
    }
    if (i >= bytes.size()) return i;
    if (bytes[i] == 'A') row_ -= std::min(row_, given ? n : 1);
    if (bytes[i] == 'K' && n == 2) {
      if (!trimmed(screen_[row_]).empty()) erased_.push_back(trimmed(screen_[row_]));
      screen_[row_].clear();
    }
    return i + 1;
  }

  std::size_t columns_;
  std::vector<std::u32string> screen_;
  std::vector<std::u32string> history_, erased_;
  std::size_t row_ = 0, column_ = 0;
  bool wrapped_ = false;
};

}  // namespace zapis::test
