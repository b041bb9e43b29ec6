// Window start benchmark. Prints, for the zapis window, a bare Qt window and
// the same bare window with one line of text side by side, the time from
// starting the program to its window being mapped on a virtual X server
// (Xvfb), the median and the range over alternating runs, and zapis's ratio
// to each (target: at most 1.2 to the bare window). The one-label window
// shows what any window with text pays before it appears.
//
// Both run in the same environment: one simulated board as COM5, every other
// slot naming a device that does not exist, so the port scan before the first
// paint has a board to find.
//
//   window_start_bench [RUNS]      (default 15 runs of each)
//
// Build it without sanitizers for figures that mean anything: scripts/bench.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/board.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
namespace fs = std::filesystem;

// Long enough for a loaded machine; a program that has not mapped its
// window by then has failed to start.
constexpr milliseconds map_bound{20000};
constexpr milliseconds server_bound{10000};

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            posix_spawn_file_actions_t* actions = nullptr) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), envp.data()) != 0) return -1;
  return pid;
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}

// Time left until `deadline`, for poll(), never negative.
int left_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 1000));
}

// Our own X server: -displayfd writes the number it took once it listens.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> env;
    pid_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1024x768x24",
                  "-nolisten", "tcp"},
                 env, &actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string number;
    const auto deadline = Clock::now() + server_bound;
    while (Clock::now() < deadline) {
      pollfd p{fds[0], POLLIN, 0};
      if (::poll(&p, 1, left_ms(deadline)) <= 0) continue;
      char c = 0;
      if (::read(fds[0], &c, 1) != 1) break;
      if (c == '\n') {
        name_ = ":" + number;
        break;
      }
      number += c;
    }
    ::close(fds[0]);
  }
  ~VirtualDisplay() { stop(pid_); }
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  // Empty when the server did not come up.
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// An X client that hears every top-level window being mapped.
class MapWatch {
 public:
  explicit MapWatch(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {
    if (xcb_connection_has_error(c_) != 0) return;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c_, root, XCB_CW_EVENT_MASK, &mask);
    // A round trip, so the selection holds before any program starts.
    free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    ok_ = true;
  }
  ~MapWatch() { xcb_disconnect(c_); }
  MapWatch(const MapWatch&) = delete;
  MapWatch& operator=(const MapWatch&) = delete;

  bool ok() const { return ok_; }

  // Drops what earlier runs left behind.
  void drain() {
    while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) free(e);
  }

  // Waits for a top-level window that is not override-redirect (a tooltip or
  // a menu is) to be mapped; the time it was heard, or nothing by `deadline`.
  std::optional<Clock::time_point> next_map(Clock::time_point deadline) {
    while (Clock::now() < deadline) {
      while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
        const bool mapped = (e->response_type & 0x7f) == XCB_MAP_NOTIFY &&
                            reinterpret_cast<xcb_map_notify_event_t*>(e)->override_redirect == 0;
        free(e);
        if (mapped) return Clock::now();
      }
      if (xcb_connection_has_error(c_) != 0) return std::nullopt;
      pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
      ::poll(&p, 1, left_ms(deadline));
    }
    return std::nullopt;
  }

 private:
  xcb_connection_t* c_;
  bool ok_ = false;
};

struct Program {
  const char* label;
  std::vector<std::string> args;
  std::vector<double> ms;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char* argv[]) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  VirtualDisplay display;
  if (display.name().empty()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  MapWatch watch(display.name());
  if (!watch.ok()) {
    std::fprintf(stderr, "cannot connect to the display %s\n", display.name().c_str());
    return 1;
  }

  const zapis::sim::Board board;
  const fs::path runtime =
      fs::temp_directory_path() / ("zapis-window-bench-" + std::to_string(::getpid()));
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  std::vector<std::string> env{"DISPLAY=" + display.name(), "LC_ALL=C.UTF-8",
                               "XDG_RUNTIME_DIR=" + runtime.string(), "HOME=" + runtime.string()};
  // The session's bus, when the benchmark runs in one (dbus-run-session),
  // as a desktop session has it.
  for (const char* name : {"PATH", "DBUS_SESSION_BUS_ADDRESS"})
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  for (int n = 1; n <= 20; ++n)
    env.push_back("ZAPIS_COM" + std::to_string(n) + "=" +
                  (n == 5 ? board.path() : "/nonexistent/zapis-bench/com" + std::to_string(n)));

  std::vector<Program> programs{{"bare Qt window", {ZAPIS_BARE_WINDOW}, {}},
                                {"zapis window", {ZAPIS_WINDOW}, {}},
                                {"one-label window", {ZAPIS_BARE_WINDOW, "--label"}, {}}};
  // One run of each first, unmeasured: it brings the libraries and fonts
  // into the page cache for both alike.
  for (int run = -1; run < runs; ++run) {
    for (Program& p : programs) {
      watch.drain();
      const auto started = Clock::now();
      const pid_t pid = spawn(p.args, env);
      if (pid < 0) {
        std::fprintf(stderr, "cannot start %s\n", p.args.front().c_str());
        return 1;
      }
      const auto mapped = watch.next_map(started + map_bound);
      stop(pid);
      if (!mapped) {
        std::fprintf(stderr, "%s: no window was mapped\n", p.args.front().c_str());
        return 1;
      }
      if (run >= 0)
        p.ms.push_back(std::chrono::duration<double, std::milli>(*mapped - started).count());
    }
  }
  fs::remove_all(runtime);

  std::printf("window start, program start to window mapped (Xvfb, %d runs each):\n", runs);
  for (const Program& p : programs)
    std::printf("  %-16s median %6.1f ms  (%.1f to %.1f)\n", p.label, median(p.ms),
                *std::min_element(p.ms.begin(), p.ms.end()),
                *std::max_element(p.ms.begin(), p.ms.end()));
  // Each round starts the programs one after the other, so the ratio within
  // a round is less swayed by what else the machine is doing meanwhile.
  const auto ratios = [&](const Program& to) {
    std::vector<double> within;
    for (std::size_t i = 0; i < programs[1].ms.size(); ++i)
      within.push_back(programs[1].ms[i] / to.ms[i]);
    return std::pair{median(programs[1].ms) / median(to.ms), median(within)};
  };
  const auto [bare, bare_within] = ratios(programs[0]);
  std::printf(
      "  zapis to the bare window: ratio of the medians %.2f, median ratio within a round %.2f"
      "  (target: at most 1.20)\n",
      bare, bare_within);
  const auto [label, label_within] = ratios(programs[2]);
  std::printf(
      "  zapis to the one-label window: ratio of the medians %.2f, median ratio within a round "
      "%.2f\n",
      label, label_within);
  return 0;
}
