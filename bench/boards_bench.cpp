// Benchmark of what a technician with many boards waits for, and of what a
// wait costs the host. Prints:
//  (d) host CPU per block of zapis-cli upload at the line rate, beside a plain
//      pyserial uploader on the same paced simulator (target: zapis at most
//      the uploader's);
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
#include <string>
#include <vector>

#include "sim/board.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void write_siren(const fs::path& file, std::size_t blocks) {
  const auto n = static_cast<std::uint32_t>(blocks * 512);
  std::ofstream f(file, std::ios::binary);
  auto le = [&](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) f.put(static_cast<char>(v >> (8 * i)));
  };
  f.write("RIFF", 4);
  le(36 + n, 4);
  f.write("WAVEfmt ", 8);
  le(16, 4);
  le(1, 2);
  le(1, 2);
  le(32000, 4);
  le(32000, 4);
  le(1, 2);
  le(8, 2);
  f.write("data", 4);
  le(n, 4);
  for (std::uint32_t i = 0; i < n; ++i) f.put(static_cast<char>(128 + (i % 64)));
}

// A plain uploader of the siren, as a script would do it with pyserial: the
// greeting, the command, the count, and each block followed by reads of one
// byte until its two replies have come. Its waits are pyserial's own (a
// select with the port's time-out).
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

struct Run {
  double cpu_s = 0;   // user and system time of the process
  double wall_s = 0;  // from its start to its end
};

// Runs argv to its end with its output thrown away; its CPU and wall time.
Run run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const auto start = Clock::now();
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) {
    std::perror(argv[0]);
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  rusage ru{};
  ::wait4(pid, &status, 0, &ru);
  Run r;
  r.wall_s = std::chrono::duration<double>(Clock::now() - start).count();
  r.cpu_s = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
            static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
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
  double cpu[2] = {};
  const std::size_t counts[2] = {few, many};
  for (int i = 0; i < 2; ++i) {
    write_siren(dir / "SIREN.wav", counts[i]);
    zapis::sim::Board board({.pace = true, .keep_record = false});
    cpu[i] = upload(board.path()).cpu_s;
    if (board.blocks_done() != counts[i]) {
      std::fprintf(stderr, "the board got %u blocks of %zu\n", board.blocks_done(), counts[i]);
      std::exit(1);
    }
  }
  return (cpu[1] - cpu[0]) / static_cast<double>(many - few) * 1e6;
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
    return run({"python3", script, device, siren});
  });
  std::printf(
      "(d) host CPU per block at the line rate: zapis-cli %.0f us, pyserial uploader %.0f us, "
      "ratio %.2f  target <= 1\n",
      zapis, python, zapis / python);
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/zapis-bench-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  cpu_per_block(dir);
  fs::remove_all(dir);
  return 0;
}
