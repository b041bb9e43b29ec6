/*
 * Finds the serial port of a board to load. The candidates are the fixed slots, then the system's
 * other ports; only those whose device exists are greeted, all together, and the indices in
 * Greeted::present map back into that list. await_board probes one named device and search_boards
 * repeats whole rounds over all candidates, each ending on an answer, a deadline or a stop
 * request; choose_port picks between them and reports on stderr. A single board that is found is
 * handed to the channel and marked greeted, so the connect skips its greeting.
 */
#include "cli/upload/find_port.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "protocol/connect.h"
#include "serial/channel.h"
#include "serial/ports.h"

namespace zapis::cli {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* text_several = "Найдено несколько плат: ";
constexpr const char* text_name_port = "; укажите порт";
constexpr const char* text_found_on = "Плата найдена: ";
constexpr const char* text_no_board = "Плата не найдена";
constexpr const char* text_waiting = "Жду плату на ";
constexpr const char* text_any_port = "любом порту";

// How often a waiting loop looks for the device again and greets it: as
// often as --repeat looks for the next board (batch.cpp), so a board just
// plugged in is greeted within a fifth of a second whichever way it is
// awaited. A greeting that brings no reply takes its own second anyway.
constexpr std::chrono::duration<double> greeting_interval{0.2};

// Truncates to the steady clock's unit, so 0.2 s becomes 200 ms worth of ticks.
Clock::duration ticks(std::chrono::duration<double> time) {
  return std::chrono::duration_cast<Clock::duration>(time);
}

}  // namespace

Port port_named(const std::string& argument) {
  const int slot = serial::slot_of(argument);
  // A negative slot means the argument names no slot, so it serves as both name and device.
  if (slot < 0) return {argument, argument};
  return {serial::port_label(slot), serial::port_path(slot)};
}

std::vector<Port> candidate_ports() {
  std::vector<Port> ports;
  const auto paths = serial::port_paths();
  for (int i = 0; i < serial::port_count; ++i)
    ports.push_back({serial::port_label(i), paths[static_cast<std::size_t>(i)]});
  // Ports are deduplicated by device: a listed port already covered by a slot is skipped, and one
  // with no name is shown by its device path.
  for (const serial::PortInfo& p : serial::list_ports()) {
    const bool known = std::any_of(ports.begin(), ports.end(),
                                   [&](const Port& q) { return q.device == p.device; });
    if (!known) ports.push_back({p.name.empty() ? p.device : p.name, p.device});
  }
  return ports;
}

namespace {

// The candidates whose device is there: the ones worth a greeting.
std::vector<Port> present_candidates() {
  std::vector<Port> ports;
  for (const Port& p : candidate_ports())
    if (serial::device_exists(p.device)) ports.push_back(p);
  return ports;
}

std::vector<std::string> devices_of(const std::vector<Port>& ports) {
  std::vector<std::string> devices;
  for (const Port& p : ports) devices.push_back(p.device);
  return devices;
}

}  // namespace

std::vector<Port> answering_boards(protocol::Greeted* greeted) {
  const std::vector<Port> ports = present_candidates();
  protocol::Greeted g = protocol::greet_all(devices_of(ports));
  // After a stop the result is empty and `greeted` is left as it was.
  if (serial::stop_requested()) return {};
  std::vector<Port> found;
  for (const std::size_t i : g.present) found.push_back(ports[i]);
  if (greeted) *greeted = std::move(g);
  return found;
}

std::string several_boards_line(const std::vector<Port>& found) {
  std::string line = text_several;
  for (std::size_t i = 0; i < found.size(); ++i) line += (i ? ", " : "") + found[i].name;
  return line + text_name_port;
}

bool pause_unless_stopped(std::chrono::duration<double> time) {
  const auto until = Clock::now() + ticks(time);
  // Stops are checked at most 20 ms apart; the final check catches one made during the last step,
  // and a zero or negative time checks only once.
  while (Clock::now() < until) {
    if (serial::stop_requested()) return false;
    std::this_thread::sleep_for(
        std::min<Clock::duration>(std::chrono::milliseconds{20}, until - Clock::now()));
  }
  return !serial::stop_requested();
}

bool await_board(const std::string& device, std::chrono::duration<double> bound,
                 const std::function<void()>& missed) {
  const auto give_up = Clock::now() + ticks(bound);
  for (bool first = true;; first = false) {
    const auto attempt = Clock::now();
    // The device's presence is checked first, so a missing device is not greeted.
    if (serial::device_exists(device) && protocol::board_answers(device)) return true;
    if (serial::stop_requested()) return false;
    // Called only after the first failed round, and not when that round ended on a stop.
    if (first && missed) missed();
    // Rounds are spaced from each attempt's start, so a greeting that takes longer than the
    // interval leaves no pause; a bound of zero still allows one attempt.
    const auto next = attempt + ticks(greeting_interval);
    if (next >= give_up) return false;
    if (!pause_unless_stopped(next - Clock::now())) return false;
  }
}

BoardSearch search_boards(std::optional<std::chrono::duration<double>> bound, bool several_ends,
                          const std::function<void(const std::vector<Port>&)>& seen) {
  // No bound: a deadline that never comes.
  const Clock::time_point give_up = bound ? Clock::now() + ticks(*bound) : Clock::time_point::max();
  for (;;) {
    const auto attempt = Clock::now();
    // Built fresh each round, so the previous round's greeted ports are dropped before the next
    // greeting.
    BoardSearch search;
    search.greeted_among = present_candidates();
    search.greeted = protocol::greet_all(devices_of(search.greeted_among));
    if (serial::stop_requested()) return {BoardSearch::End::stopped, {}, {}, {}, {}};
    for (const std::size_t i : search.greeted.present)
      search.boards.push_back(search.greeted_among[i]);
    if (search.boards.size() == 1) {
      search.end = BoardSearch::End::found;
      // Exactly one board answered: its open port goes to the channel, and `greeted` is cleared so
      // the returned search holds only the port.
      search.greeted.group->hand_to_channel(search.greeted.present.front());
      search.port = search.boards.front();
      search.port.greeted = true;
      search.boards.clear();
      search.greeted = {};
      return search;
    }
    // Without several_ends, several boards count as a round that did not end, and they are
    // reported to `seen` just as an empty round is.
    if (search.boards.size() > 1 && several_ends) {
      search.end = BoardSearch::End::several;
      return search;
    }
    if (seen) seen(search.boards);
    const auto next = attempt + ticks(greeting_interval);
    // Ends when the next round would start at or past the deadline; with a bound of 0, the single
    // round already made is the only one.
    if (next >= give_up) return {BoardSearch::End::none, {}, {}, {}, {}};
    if (!pause_unless_stopped(next - Clock::now()))
      return {BoardSearch::End::stopped, {}, {}, {}, {}};
  }
}

std::optional<Port> choose_port(Streams& s, const std::string& name,
                                std::optional<std::chrono::duration<double>> wait,
                                BoardSearch* several) {
  // On a terminal the operator is told what the program waits for; a
  // script reads only the outcome.
  const auto waiting = [&](const std::string& where) {
    if (s.err_is_terminal && wait && wait->count() > 0)
      s.err << text_waiting << where << "…\n" << std::flush;
  };
  if (name != "auto") {
    Port port = port_named(name);
    // The greeting that found the board is the connect's.
    if (wait) port.greeted = await_board(port.device, *wait, [&] { waiting(port.name); });
    // Without a wait, the named port is returned unprobed; with one, it is returned even if its
    // board never answered, with greeted then false.
    return port;
  }
  bool said = false;
  // An absent wait becomes a zero bound, which gives one round and no waiting; this differs from
  // search_boards' own nullopt, which never gives up.
  BoardSearch search = search_boards(wait.value_or(std::chrono::duration<double>{0}), true,
                                     [&](const std::vector<Port>&) {
                                       // std::exchange makes the waiting line appear once, on the
                                       // first round that did not find a single board.
                                       if (!std::exchange(said, true)) waiting(text_any_port);
                                     });
  switch (search.end) {
    case BoardSearch::End::found:
      s.err << text_found_on << search.port.name << '\n' << std::flush;
      return search.port;
    case BoardSearch::End::several:
      if (several) {
        *several = std::move(search);
        return std::nullopt;
      }
      s.err << several_boards_line(search.boards) << '\n' << std::flush;
      return std::nullopt;
    case BoardSearch::End::none:
      s.err << text_no_board << '\n' << std::flush;
      return std::nullopt;
    // A stop request returns nullopt with nothing said on stderr.
    case BoardSearch::End::stopped:
      break;
  }
  return std::nullopt;
}

}  // namespace zapis::cli
