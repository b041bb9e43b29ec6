// Finding the port of a board: as the operator names it, waiting for it to
// appear and answer (--wait), or the one port where a board answers (auto).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/streams.h"
#include "protocol/connect.h"

namespace zapis::cli {

// A port as the operator names it ("COM5", or a device path as given) and
// the device that opens it.
struct Port {
  std::string name;
  std::string device;
  // The board on it has just answered a greeting and the port is the
  // channel's: the connect goes on from there without greeting it again.
  bool greeted = false;
};

// "com5" is COM5 and opens its slot's device; anything else is a device path.
Port port_named(const std::string& argument);

// The ports `auto` tries, in order: the slots COM1 to COM20, then every
// other port the system lists.
std::vector<Port> candidate_ports();

// The candidates where a board answers a greeting, all greeted at once
// (protocol::greet_all), each once; their ports stay open in `greeted`, when
// given. Empty after a stop request.
std::vector<Port> answering_boards(protocol::Greeted* greeted = nullptr);

// "Найдено несколько плат: COM5, COM7; укажите порт".
std::string several_boards_line(const std::vector<Port>& found);

// Sleeps `time` in short steps; false as soon as a stop is requested.
bool pause_unless_stopped(std::chrono::duration<double> time);

// Greets `device` about once a second until the board answers or `bound`
// has passed; whether it answered. A missing device is waited for too.
// Ends at once, false, on a stop request.
// `missed`, when given, is told once, when the first greeting got no answer.
bool await_board(const std::string& device, std::chrono::duration<double> bound,
                 const std::function<void()>& missed = {});

// How a search for the one answering board ended.
struct BoardSearch {
  enum class End { found, several, none, stopped };
  End end = End::none;
  Port port;                 // for found: greeted, its port the channel's
  std::vector<Port> boards;  // for several: every port that answered
  // For several: the greeted ports, still open, and the ports they were
  // greeted among (boards' indices into it are greeted.present).
  protocol::Greeted greeted;
  std::vector<Port> greeted_among;
};

// Greets every candidate about once a second until exactly one board
// answers. `bound` limits the search (none: until one is found or a stop);
// `several_ends` makes a round in which more than one answered end it.
// `seen` hears each round that did not end it, with what was found then.
BoardSearch search_boards(std::optional<std::chrono::duration<double>> bound, bool several_ends,
                          const std::function<void(const std::vector<Port>&)>& seen = {});

// The port a connect or an upload uses: as named, after waiting up to
// `wait` for its board, or for "auto" the one port where a board answers
// (looking up to `wait`), said on stderr. nullopt when there is none to use,
// having said why, or on a stop request. When several boards answer and
// `several` is given, the search goes there, greeted ports open, and
// nothing is said.
std::optional<Port> choose_port(Streams& s, const std::string& name,
                                std::optional<std::chrono::duration<double>> wait,
                                BoardSearch* several = nullptr);

}  // namespace zapis::cli
