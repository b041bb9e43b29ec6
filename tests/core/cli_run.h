// zapis-cli as a process, for the tests that run it against the simulator:
// its exit status and what it wrote to stdout and stderr (files, so neither
// is a terminal). ZAPIS_CLI is the program's path, given by the build.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support.h"

extern char** environ;

namespace zapis {

struct Result {
  int status = -1;
  std::string out, err;
};

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Starts zapis-cli with `args`, its stdout and stderr written to the files
// `out` and `err` (so neither is a terminal); its process id, or -1.
inline pid_t spawn_cli(const std::vector<std::string>& args, const std::filesystem::path& out,
                       const std::filesystem::path& err) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv{const_cast<char*>(ZAPIS_CLI)};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const bool started = posix_spawn(&pid, ZAPIS_CLI, &fa, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&fa);
  return started ? pid : -1;
}

// Runs zapis-cli with `args` to its end. `meanwhile`, when given, runs while
// the process does, with its id.
inline Result run_process(const std::vector<std::string>& args,
                          const std::function<void(pid_t)>& meanwhile = {}) {
  test::TempDir tmp;
  const auto out = tmp / "out", err = tmp / "err";
  Result r;
  if (const pid_t pid = spawn_cli(args, out, err); pid > 0) {
    if (meanwhile) meanwhile(pid);
    int st = 0;
    ::waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  r.out = slurp(out);
  r.err = slurp(err);
  return r;
}

}  // namespace zapis
