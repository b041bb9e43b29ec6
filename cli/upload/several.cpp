#include "cli/upload/several.h"

#include <algorithm>
#include <set>

#include "base/utf8_path.h"
#include "cli/console.h"
#include "cli/progress.h"
#include "cli/upload/boards.h"
#include "cli/upload/record.h"
#include "cli/upload/tally.h"
#include "cli/upload/worker_protocol.h"
#include "cli/upload/workers.h"
#include "serial/channel.h"
#include "serial/ports.h"

namespace zapis::cli {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* text_no_board = "Плата не найдена";
constexpr const char* text_no_worker = "Не удалось запустить запись на порту";
constexpr const char* text_worker_failed = "Запись на порту оборвалась, код ";

// How often the ports are greeted while boards are looked for.
constexpr std::chrono::seconds round_interval{1};
// How often the progress lines are drawn at most.
constexpr std::chrono::milliseconds redraw_interval{100};

struct Board {
  Port port;
  int number = 0;
  std::size_t worker = 0;
  std::chrono::system_clock::time_point wall;
  Clock::time_point start;
  std::uint64_t sent = 0, total = 0;
  std::vector<SoundSent> sounds;
  std::optional<WorkerReport> result;
  bool done = false;
  // How the progress lines tell of it; a board stopped before anything was
  // sent is none of them once done.
  std::optional<BoardProgress::State> ended;
};

// One progress line a running board at the foot of the terminal, drawn
// over itself; wiped before any other line is written and drawn again after.
class ProgressLines {
 public:
  explicit ProgressLines(Streams& s) : s_(s) {}

  void clear() {
    if (shown_ == 0) return;
    wipe_lines_above(s_.err, shown_);
    shown_ = 0;
  }

  void draw(const std::vector<Board>& boards) {
    if (!s_.err_is_terminal) return;
    clear();
    std::vector<BoardProgress> shown;
    for (const Board& b : boards) {
      BoardProgress p{.port = b.port.name, .sent = b.sent, .total = b.total};
      if (b.done) {
        if (!b.ended) continue;
        p.state = *b.ended;
      } else if (b.total > 0) {
        // Nothing tells the blocks' count before the first one is in.
        p.state = BoardProgress::State::writing;
        const double seconds = std::chrono::duration<double>(Clock::now() - b.start).count();
        p.rate = seconds > 0 ? static_cast<double>(b.sent) / seconds : 0;
      }
      shown.push_back(std::move(p));
    }
    // The rows are asked afresh, as the columns are: a terminal made
    // smaller must not have the lines scroll away.
    for (const std::string& line :
         several_progress_lines(shown, s_.rows ? s_.rows() : 0, s_.columns ? s_.columns() : 0)) {
      s_.err << line << '\n';
      ++shown_;
    }
    s_.err << std::flush;
  }

 private:
  Streams& s_;
  std::size_t shown_ = 0;
};

class SeveralRun {
 public:
  SeveralRun(Streams& s, const UploadPlan& plan, std::optional<BoardRecord> record)
      : s_(s),
        plan_(plan),
        wait_(plan.wait.value_or(std::chrono::duration<double>{0})),
        tally_(s, std::move(record), plan.record.value_or("")),
        lines_(s) {}

  int run(protocol::Greeted* first, const std::vector<Port>& first_ports) {
    const auto give_up = Clock::now() + std::chrono::duration_cast<Clock::duration>(wait_);
    if (first) take(*first, first_ports);
    if (!plan_.find)
      for (const Port& p : plan_.ports) start(p, -1);
    auto next_round = Clock::now() + round_interval;
    for (;;) {
      if (serial::stop_requested() && !stopping_) {
        stopping_ = true;
        workers_.stop_all();
      }
      const bool looking = plan_.find && !stopping_ && (plan_.repeat || boards_.empty());
      if (looking && Clock::now() >= next_round) {
        next_round = Clock::now() + round_interval;
        // A round with a silent port takes longer than the interval: what
        // the children said meanwhile is read before the next one.
        round();
      }
      if (workers_.running() == 0) {
        if (stopping_) break;
        if (!plan_.repeat && (!plan_.find || !boards_.empty())) break;
        if (!plan_.repeat && Clock::now() >= give_up) {
          lines_.clear();
          s_.err << text_no_board << '\n' << std::flush;
          return exit_failed;
        }
      }
      for (auto bound = std::chrono::milliseconds{50};; bound = std::chrono::milliseconds{0}) {
        const std::optional<WorkerEvent> e = workers_.next(bound);
        if (!e) break;
        handle(*e);
      }
      if (Clock::now() - drawn_ >= redraw_interval) {
        lines_.draw(boards_);
        drawn_ = Clock::now();
      }
    }
    lines_.clear();
    tally_.say_counts();
    tally_.say_rows_missing();
    if (cut_ || (stopping_ && !plan_.repeat)) return exit_interrupted;
    return tally_.status(tally_.failed() == 0 && tally_.written() > 0 ? exit_ok : exit_failed);
  }

 private:
  // Greets every port that may have a new board, all at once, and starts a
  // child for each board that answered.
  void round() {
    std::vector<Port> ports;
    std::vector<std::string> devices;
    for (const Port& p : plan_.ports.empty() ? candidate_ports() : plan_.ports) {
      if (busy(p.device)) continue;
      if (!serial::device_exists(p.device)) {
        // Unplugged: the next board there is a new one.
        finished_.erase(p.device);
        continue;
      }
      if (finished_.count(p.device) != 0) continue;
      ports.push_back(p);
      devices.push_back(p.device);
    }
    if (devices.empty()) return;
    protocol::Greeted g = protocol::greet_all(devices);
    take(g, ports);
  }

  void take(protocol::Greeted& g, const std::vector<Port>& ports) {
    if (serial::stop_requested()) return;
    for (const std::size_t i : g.present) {
      g.group->hand_to_channel(i);
      start(ports[i], serial::share_port_with_child());
      serial::leave_port_to_child();
    }
  }

  bool busy(const std::string& device) const {
    return std::any_of(boards_.begin(), boards_.end(),
                       [&](const Board& b) { return !b.done && b.port.device == device; });
  }

  void start(const Port& port, std::intptr_t handle) {
    Board b;
    b.port = port;
    b.wall = std::chrono::system_clock::now();
    b.start = Clock::now();
    WorkerJob child{
        .device = port.device, .kinds = plan_.kinds, .dir = plan_.dir, .trace = plan_.trace};
    // A named port's child waits for its board as a single upload would.
    if (handle == -1) child.wait = wait_;
    const std::optional<std::size_t> w = workers_.start(worker_args(child), handle);
    if (!w) {
      say_err(port, text_no_worker);
      tally_.count_failed();
      return;
    }
    b.worker = *w;
    b.number = tally_.number_board();
    boards_.push_back(std::move(b));
  }

  Board* board_of(std::size_t worker) {
    for (Board& b : boards_)
      if (b.worker == worker) return &b;
    return nullptr;
  }

  // A board's log line; with --quiet only the result lines and the summary
  // are printed, as for one board.
  void say_out(const Port& port, const std::string& line) {
    if (plan_.quiet) return;
    lines_.clear();
    s_.out << port.name << ": " << line << '\n' << std::flush;
  }

  void say_err(const Port& port, const std::string& line) {
    lines_.clear();
    s_.err << port.name << ": " << line << '\n' << std::flush;
  }

  void handle(const WorkerEvent& e) {
    Board* b = board_of(e.worker);
    if (!b) return;
    switch (e.kind) {
      case WorkerEvent::Kind::out_line:
        if (const std::optional<WorkerReport> r = read_report(e.line)) {
          if (r->kind == WorkerReport::Kind::progress) {
            b->sent = r->sent;
            b->total = r->total;
          } else if (r->kind == WorkerReport::Kind::sound) {
            b->sounds.push_back(r->sound);
          } else {
            b->result = r;
          }
        } else if (e.line.empty() || e.line.front() != worker_mark) {
          say_out(b->port, e.line);
        }
        break;
      case WorkerEvent::Kind::err_line:
        say_err(b->port, e.line);
        break;
      case WorkerEvent::Kind::ended:
        finish(*b, e.status);
        break;
    }
  }

  void finish(Board& b, int status) {
    b.done = true;
    finished_.insert(b.port.device);
    WorkerReport r;
    if (b.result) {
      r = *b.result;
    } else {
      r.kind = WorkerReport::Kind::result;
      r.end = WorkerEnd::failed;
      r.reason = text_worker_failed + std::to_string(status);
    }
    if (r.end == WorkerEnd::interrupted) return;  // stopped before anything was sent
    const std::chrono::duration<double> took = Clock::now() - b.start;
    if (r.end == WorkerEnd::cut) cut_ = true;
    const BoardTally::End how = r.end == WorkerEnd::written ? BoardTally::End::written
                                : r.end == WorkerEnd::cut   ? BoardTally::End::cut
                                                            : BoardTally::End::failed;
    b.ended = how == BoardTally::End::written ? BoardProgress::State::written
                                              : BoardProgress::State::failed;
    lines_.clear();
    // Another board's row may yet take a row not written along: one still
    // loading, or one to come.
    const bool more_may_follow = plan_.repeat || workers_.running() > 0;
    tally_.end(b.number, b.port, how, r.reason, b.wall, took, b.sounds, more_may_follow,
               [&](const BoardEnd& end) {
                 s_.out << end.line << '\n';
                 if (s_.out_is_terminal) s_.out << '\a';
                 s_.out << std::flush;
               });
  }

  Streams& s_;
  const UploadPlan& plan_;
  const std::chrono::duration<double> wait_;  // none: 0
  BoardTally tally_;
  ProgressLines lines_;
  Workers workers_;
  std::vector<Board> boards_;
  std::set<std::string> finished_;  // devices whose board is done and still plugged in
  bool stopping_ = false, cut_ = false;
  Clock::time_point drawn_{};
};

}  // namespace

int run_several(Streams& s, const UploadPlan& plan, std::optional<BoardRecord> record,
                protocol::Greeted* first, const std::vector<Port>& first_ports) {
  return SeveralRun(s, plan, std::move(record)).run(first, first_ports);
}

}  // namespace zapis::cli
