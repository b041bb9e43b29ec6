// A real PulseAudio server for the playback tests, started by the test itself
// in a private runtime folder with a null sink, and the sink's monitor
// recorded with parec, so a test compares what was heard with the sound's
// own samples. Linux (POSIX) only; Wine's PulseAudio driver reaches the same
// server through PULSE_SERVER, which this sets for the test's process and
// whatever it starts.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/heard.h"
#include "support/temp_dir.h"

extern char** environ;

namespace zapis::test {

// Starts `args` with stdout and stderr to the given files (empty: /dev/null)
// and `env` added to this process's environment; its id, or -1.
inline pid_t spawn_with(const std::vector<std::string>& args, const std::vector<std::string>& env,
                        const std::string& out = {}, const std::string& err = {}) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.empty() ? "/dev/null" : out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err.empty() ? "/dev/null" : err.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> all(env);
  for (char** e = environ; *e != nullptr; ++e) all.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : all) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  const bool started = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) == 0;
  posix_spawn_file_actions_destroy(&fa);
  return started ? pid : -1;
}

// Runs `args` to its end; its exit status, or -1.
inline int run_to_end(const std::vector<std::string>& args) {
  const pid_t pid = spawn_with(args, {});
  if (pid < 0) return -1;
  int st = 0;
  ::waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

class SoundServer {
 public:
  // Starts the server and the recorder; throws when either does not come up
  // within a few seconds. As root (CI), the server warns that it is meant
  // for a user's session and runs all the same: its runtime folder, home
  // and socket are the test's own.
  SoundServer() {
    const std::string dir = tmp_.path().string();
    socket_ = dir + "/native";
    const std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + dir,
                                          "PULSE_RUNTIME_PATH=" + dir + "/pulse",
                                          "PULSE_STATE_PATH=" + dir + "/state", "HOME=" + dir};
    server_ = spawn_with({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                          "--use-pid-file=no", "-L", "module-null-sink", "-L",
                          "module-native-protocol-unix socket=" + socket_ + " auth-anonymous=1"},
                         env, {}, dir + "/server.log");
    if (server_ < 0) throw std::runtime_error("pulseaudio could not be started");
    ::setenv("PULSE_SERVER", ("unix:" + socket_).c_str(), 1);
    wait_for([&] { return run_to_end({"pactl", "info"}) == 0; }, "pulseaudio did not come up");
    recording_ = dir + "/heard.raw";
    recorder_ = spawn_with({"parec", "-d", "null.monitor", "--format=u8", "--rate=32000",
                            "--channels=1", "--raw", "--latency-msec=10"},
                           {}, recording_);
    if (recorder_ < 0) throw std::runtime_error("parec could not be started");
    wait_for([&] { return size_now() > 0; }, "parec records nothing");
    // An idle null sink renders up to two seconds ahead of the clock; once
    // suspended and resumed it runs at the recorder's 10 ms, so what plays
    // is recorded when it plays.
    run_to_end({"pactl", "suspend-sink", "null", "1"});
    run_to_end({"pactl", "suspend-sink", "null", "0"});
  }

  ~SoundServer() {
    for (const pid_t pid : {recorder_, server_}) {
      if (pid <= 0) continue;
      ::kill(pid, SIGTERM);
      int st = 0;
      ::waitpid(pid, &st, 0);
    }
  }
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  // The bytes recorded so far: a mark to pass to heard_since.
  std::size_t mark() const { return size_now(); }

  // The samples recorded since `mark` (8-bit unsigned mono, 32000 Hz).
  std::vector<std::uint8_t> heard_since(std::size_t mark) const {
    std::ifstream f(recording_, std::ios::binary);
    std::vector<std::uint8_t> all((std::istreambuf_iterator<char>(f)), {});
    if (mark >= all.size()) return {};
    return {all.begin() + static_cast<std::ptrdiff_t>(mark), all.end()};
  }

  const std::string& socket() const { return socket_; }

 private:
  template <typename F>
  static void wait_for(F ready, const char* failure) {
    for (int i = 0; i < 200; ++i) {
      if (ready()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    throw std::runtime_error(failure);
  }

  std::size_t size_now() const {
    struct stat st {};
    return ::stat(recording_.c_str(), &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
  }

  TempDir tmp_;
  std::string socket_;
  std::string recording_;
  pid_t server_ = -1;
  pid_t recorder_ = -1;
};

}  // namespace zapis::test
