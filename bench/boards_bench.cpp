// Benchmark of what a technician with many boards waits for, and of what a
// wait costs the host. Prints:
//  (d) host CPU per block of zapis-cli upload at the line rate, beside a plain
//      pyserial uploader on the same paced simulator (target: zapis at most
//      the uploader's);
//  (e) zapis-cli upload auto of a small siren with the board on COM5 and the
//      other slots empty, and with it on COM20 behind 19 silent boards
//      (target: under 2 s);
//  (f) boards per hour for 1, 2, 4 and 8 paced boards loaded at once, and the
//      time of 3 at once against 1 (target: at most 1.1).
// Build it without sanitizers for figures that mean anything: scripts/bench.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "sim/board.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A plain uploader of the siren, as a script would do it with pyserial: the
// greeting, the command, the count, and each block followed by reads of one
// byte until its two replies have come. Its waits are pyserial's own (a
// select with the port's time-out). Run by Debian's python3, for which
// python3-serial is installed.
constexpr const char* pyserial_uploader = R"(import sys, time, serial
port, path = sys.argv[1], sys.argv[2]
with open(path, 'rb') as f:
    data = f.read()
blocks = int.from_bytes(data[40:44], 'little') // 512
line = serial.Serial(port, 115200, timeout=1)
def wait_for(value):
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline:
        if line.read(1) == bytes([value]):
            return
    sys.exit('no reply')
line.write(b'Z')
time.sleep(0.1)
line.reset_input_buffer()
line.write(b'U')
time.sleep(0.001)
if line.read(1) != b'W':
    sys.exit('no board')
line.write(b'p')
wait_for(0x55)
line.write(bytes([blocks >> 8, blocks & 0xFF]))
wait_for(0x54)
for i in range(blocks):
    line.write(data[44 + i * 512:44 + (i + 1) * 512])
    wait_for(0x55)
    wait_for(0xFF)
line.write(b'Z')
)";

// Each slot's device: the simulator's terminal, or nothing.
void point_slots(const std::vector<std::string>& devices) {
  for (std::size_t i = 0; i < 20; ++i) {
    const std::string name = "ZAPIS_COM" + std::to_string(i + 1);
    const std::string path = i < devices.size() && !devices[i].empty()
                                 ? devices[i]
                                 : "/nonexistent/zapis-bench/com" + std::to_string(i + 1);
    ::setenv(name.c_str(), path.c_str(), 1);
  }
}

using zapis::bench::Run;
using zapis::bench::write_siren;

// Runs argv to its end with its output thrown away; a failure ends the
// benchmark.
Run run(const std::vector<std::string>& args) {
  const Run r = zapis::bench::run(args);
  if (r.status != 0) {
    std::fprintf(stderr, "%s failed\n", args[0].c_str());
    std::exit(1);
  }
  return r;
}

// CPU per block of an uploader: two uploads to a paced board, of `few` and
// of `many` blocks, so that starting the program and the greeting cancel out.
template <typename Upload>
double cpu_per_block_us(const fs::path& dir, Upload upload) {
  constexpr std::size_t few = 20, many = 220;
  double cpu[3] = {};
  // A first run that is not counted: the first start of a program (Python
  // compiling its modules, the system loading libraries) costs more.
  const std::size_t counts[3] = {few, few, many};
  for (int i = 0; i < 3; ++i) {
    write_siren(dir / "SIREN.wav", counts[i]);
    zapis::sim::Board board({.pace = true, .keep_record = false});
    cpu[i] = upload(board.path()).cpu;
    if (board.blocks_done() != counts[i]) {
      std::fprintf(stderr, "the board got %u blocks of %zu\n", board.blocks_done(), counts[i]);
      std::exit(1);
    }
  }
  return (cpu[2] - cpu[1]) / static_cast<double>(many - few) * 1e6;
}

void cpu_per_block(const fs::path& dir) {
  const std::string script = (dir / "uploader.py").string();
  std::ofstream(script) << pyserial_uploader;
  const std::string siren = (dir / "SIREN.wav").string();
  const std::string d = dir.string();
  const double zapis = cpu_per_block_us(dir, [&](const std::string& device) {
    return run({ZAPIS_CLI, "upload", device, "siren", "--dir", d});
  });
  const double python = cpu_per_block_us(dir, [&](const std::string& device) {
    return run({"/usr/bin/python3", script, device, siren});
  });
  std::printf(
      "(d) host CPU per block at the line rate: zapis-cli %.0f us, pyserial uploader %.0f us, "
      "ratio %.2f  target <= 1\n",
      zapis, python, zapis / python);
}

void auto_time(const fs::path& dir) {
  write_siren(dir / "SIREN.wav", 20);
  const std::string d = dir.string();
  double took[2] = {};
  for (int round = 0; round < 2; ++round) {
    std::vector<std::unique_ptr<zapis::sim::Board>> boards;
    std::vector<std::string> devices(20);
    const std::size_t board_slot = round == 0 ? 4 : 19;
    if (round == 1)
      for (std::size_t i = 0; i < 19; ++i) {
        boards.push_back(std::make_unique<zapis::sim::Board>(
            zapis::sim::BoardOptions{.silent = true, .keep_record = false}));
        devices[i] = boards.back()->path();
      }
    boards.push_back(std::make_unique<zapis::sim::Board>(
        zapis::sim::BoardOptions{.pace = true, .keep_record = false}));
    devices[board_slot] = boards.back()->path();
    point_slots(devices);
    took[round] = run({ZAPIS_CLI, "upload", "auto", "siren", "--dir", d}).wall;
    if (boards.back()->blocks_done() != 20) {
      std::fprintf(stderr, "auto did not load the board\n");
      std::exit(1);
    }
  }
  ::unsetenv("ZAPIS_COM1");
  std::printf(
      "(e) upload auto, a 20-block siren (%.2f s on the line): board on COM5, other slots "
      "empty %.2f s; board on COM20 behind 19 silent boards %.2f s  target < 2 s\n",
      (20 * 514.0 + 8) * 10 / 115200, took[0], took[1]);
}

void boards_per_hour(const fs::path& dir) {
  constexpr std::size_t blocks = 100;
  write_siren(dir / "SIREN.wav", blocks);
  const std::string d = dir.string();
  std::printf("(f) boards at once, each a %zu-block siren at the line rate:\n", blocks);
  double one = 0;
  for (const std::size_t n : {1u, 2u, 3u, 4u, 8u}) {
    std::vector<std::unique_ptr<zapis::sim::Board>> boards;
    std::vector<std::string> devices(20);
    std::string ports;
    for (std::size_t i = 0; i < n; ++i) {
      boards.push_back(std::make_unique<zapis::sim::Board>(
          zapis::sim::BoardOptions{.pace = true, .keep_record = false}));
      devices[4 + i] = boards.back()->path();
      if (i > 0) ports += ',';
      ports += "COM";
      ports += std::to_string(5 + i);
    }
    point_slots(devices);
    const double took = run({ZAPIS_CLI, "upload", ports, "siren", "--dir", d}).wall;
    for (const auto& b : boards)
      if (b->blocks_done() != blocks) {
        std::fprintf(stderr, "a board did not get every block\n");
        std::exit(1);
      }
    if (n == 1) one = took;
    std::printf("    %zu: %.2f s, %.0f boards an hour, %.2f x the time of one%s\n", n, took,
                static_cast<double>(n) * 3600 / took, took / one, n == 3 ? "  target <= 1.1" : "");
  }
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/zapis-bench-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  cpu_per_block(dir);
  auto_time(dir);
  boards_per_hour(dir);
  fs::remove_all(dir);
  return 0;
}
