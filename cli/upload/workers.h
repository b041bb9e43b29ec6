// Child processes of zapis-cli, one a board, for loading several boards at
// once: the channel is one port per process, so each board gets a process
// with a channel of its own. The parent reads each child's output line by
// line, standard output and standard error apart: workers_posix.cpp,
// workers_win32.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zapis::cli {

// What came from a child: a line on one of its streams (without its line
// end), or its end with its exit status.
struct WorkerEvent {
  enum class Kind { out_line, err_line, ended };
  std::size_t worker = 0;  // as start() numbered it
  Kind kind = Kind::out_line;
  std::string line;
  int status = 0;  // for ended: the exit status; a child killed by a signal is 128 + it
};

class Workers {
 public:
  Workers();
  ~Workers();  // waits for children still running; never leaves one behind
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Starts this program with `args` (UTF-8, without the program's name). When
  // `port_handle` is not -1 (serial::share_port_with_child), the child
  // inherits that port, and "--port-handle N" (worker_protocol.h) is added
  // to its arguments with the number it has there. The child's standard input
  // is a pipe that this process alone writes to, and never does: it ends when
  // this process does (stop_when_parent_gone). Its number, from 0 on; nullopt
  // when it could not be started.
  std::optional<std::size_t> start(const std::vector<std::string>& args,
                                   std::intptr_t port_handle = -1);

  // The next line or end from any child, waiting at most `bound`; nullopt
  // when nothing came (or a signal broke the wait). A child's lines all come
  // before its end.
  std::optional<WorkerEvent> next(std::chrono::milliseconds bound);

  // Children started and not yet reported ended.
  std::size_t running() const;

  // Asks every running child to stop as Ctrl-C would ask it: the block under
  // way is finished, nothing more is sent. Once a child only.
  void stop_all();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// In a child: once its parent is gone (killed, crashed), its load ends as a
// Ctrl-C would end it (serial::request_stop): the block under way finished,
// nothing more sent, the end byte where the session was open. The parent is
// seen gone when the child's standard input ends; on Linux the system tells
// the child as well. What the child writes for a parent that is gone is
// lost, and does not end it.
void stop_when_parent_gone();

}  // namespace zapis::cli
