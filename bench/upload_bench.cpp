// Upload benchmark. Prints:
//  (a) host time per block against the simulator with instant replies, the
//      median over 2500 blocks (target: at most 100 us);
//  (b) a 200-block upload against the simulator paced at the line rate, as a
//      ratio to the line's own time for the same bytes (target: at most 1.01);
//  (c) the peak memory of zapis-cli upload for a 100-block and a 20000-block
//      sound (target: within 1 MiB of each other).
// Build it without sanitizers for figures that mean anything: scripts/bench.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "bench_support.h"
#include "protocol/connect.h"
#include "protocol/upload.h"
#include "protocol/window_ops.h"
#include "serial/channel.h"
#include "sim/board.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

class QuietWindow final : public zapis::protocol::WindowOps {
 public:
  void add_log_line(std::string_view) override {}
  void clear_log() override {}
  int selected_port() const override { return 4; }
  void enable_upload_buttons() override {}
  int progress() const override { return progress_; }
  void set_progress(int p) override { progress_ = zapis::protocol::clamp_progress(p); }

 private:
  int progress_ = 0;
};

struct BlockClock final : zapis::protocol::UploadObserver {
  std::vector<Clock::time_point> at;
  void blocks_done(std::uint64_t, std::uint64_t) override { at.push_back(Clock::now()); }
};

// Connects to `board` and uploads `blocks` blocks; returns each block's end time.
std::vector<Clock::time_point> upload(const zapis::sim::Board& board, const fs::path& dir,
                                      Clock::time_point* started) {
  ::setenv("ZAPIS_COM5", board.path().c_str(), 1);
  QuietWindow window;
  if (zapis::protocol::connect_board(window) != zapis::protocol::ConnectOutcome::connected) {
    std::fprintf(stderr, "the simulated board did not answer\n");
    std::exit(1);
  }
  BlockClock clock;
  *started = Clock::now();
  if (zapis::protocol::upload_siren(window, dir, zapis::protocol::default_bounds, &clock) !=
      zapis::protocol::UploadOutcome::written) {
    std::fprintf(stderr, "the upload failed\n");
    std::exit(1);
  }
  zapis::serial::close_port();
  return clock.at;
}

void per_block(const fs::path& dir) {
  constexpr std::size_t blocks = 2500;
  zapis::bench::write_siren(dir / "SIREN.wav", blocks);
  zapis::sim::Board board;
  Clock::time_point started;
  const auto at = upload(board, dir, &started);
  std::vector<double> us;
  for (std::size_t i = 1; i < at.size(); ++i)
    us.push_back(std::chrono::duration<double, std::micro>(at[i] - at[i - 1]).count());
  std::sort(us.begin(), us.end());
  std::printf(
      "(a) host time per block, instant replies: median %.1f us over %zu blocks "
      "(p10 %.1f, p90 %.1f)  target <= 100 us\n",
      us[us.size() / 2], us.size(), us[us.size() / 10], us[us.size() * 9 / 10]);
}

void paced(const fs::path& dir) {
  constexpr std::size_t blocks = 200;
  zapis::bench::write_siren(dir / "SIREN.wav", blocks);
  zapis::sim::Board board({.pace = true});
  Clock::time_point started;
  const auto at = upload(board, dir, &started);
  const double took = std::chrono::duration<double>(at.back() - started).count();
  // On the line: the command, the ready reply, the two count bytes, the start
  // reply, and per block its 512 bytes and two replies; 10 bits a byte.
  const double bytes = 1 + 1 + 2 + 1 + blocks * (512.0 + 2);
  const double line = bytes * 10 / 115200;
  std::printf(
      "(b) 200 blocks at the line rate: %.3f s, the line's own time %.3f s, "
      "ratio %.4f  target <= 1.01\n",
      took, line, took / line);
}

// The peak is taken by GNU time, which starts zapis-cli from its own small
// process: a child spawned from here would count this process's memory too,
// since Linux carries the peak over an exec.
long peak_kib(const fs::path& dir, std::size_t blocks) {
  zapis::bench::write_siren(dir / "SIREN.wav", blocks);
  zapis::sim::Board board;
  ::setenv("ZAPIS_COM5", board.path().c_str(), 1);
  const std::string dir_s = dir.string();
  const std::string report = (dir / "peak").string();
  const char* argv[] = {"/usr/bin/time", "-f",   "%M",    "-o",    report.c_str(), ZAPIS_CLI,
                        "upload",        "COM5", "siren", "--dir", dir_s.c_str(),  nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &fa, nullptr, const_cast<char**>(argv), environ) != 0) {
    std::perror("posix_spawn /usr/bin/time");
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "zapis-cli upload of %zu blocks failed\n", blocks);
    std::exit(1);
  }
  long kib = -1;
  std::ifstream(report) >> kib;
  return kib;
}

void memory(const fs::path& dir) {
  const long small = peak_kib(dir, 100);
  const long large = peak_kib(dir, 20000);
  std::printf(
      "(c) zapis-cli upload peak memory: %ld KiB for 100 blocks, %ld KiB for 20000 "
      "blocks, difference %ld KiB  target <= 1024 KiB\n",
      small, large, large - small);
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/zapis-bench-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  per_block(dir);
  paced(dir);
  memory(dir);
  fs::remove_all(dir);
  return 0;
}
