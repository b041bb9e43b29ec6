// What the benchmarks share: the siren file they upload, and running a
// program to its end with its CPU and wall time.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zapis::bench {

// A board-ready SIREN file of `blocks` blocks (8-bit mono 32 kHz).
inline void write_siren(const std::filesystem::path& file, std::size_t blocks) {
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

struct Run {
  int status = -1;  // the exit status, -1 when it did not exit
  double wall = 0;  // seconds from its start to its end
  double cpu = 0;   // seconds of user and system time (wait4's own figures)
};

// Runs `args` to its end with stdout and stderr to /dev/null. A program
// that cannot be started ends the benchmark.
inline Run run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  Run r;
  pid_t pid = 0;
  const auto start = std::chrono::steady_clock::now();
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) {
    std::perror(argv[0]);
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  auto seconds = [](const timeval& tv) {
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
  };
  r.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

}  // namespace zapis::bench
