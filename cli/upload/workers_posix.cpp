#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <deque>
#include <filesystem>
#include <thread>

#include "cli/upload/worker_protocol.h"
#include "cli/upload/workers.h"
#include "serial/channel.h"

extern char** environ;

namespace zapis::cli {

namespace {

// The descriptor number a child finds its port on.
constexpr int child_port_fd = 3;

struct Child {
  pid_t pid = -1;
  int out = -1, err = -1;  // our ends of its two pipes; -1 once at their end
  int in = -1;             // the writing end of its standard input, held while it runs
  std::string out_buffer, err_buffer;
  bool stop_sent = false;
  bool reported = false;
};

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

struct Workers::State {
  std::vector<Child> children;
  std::deque<WorkerEvent> queued;
};

Workers::Workers() : state_(std::make_unique<State>()) {}

Workers::~Workers() {
  for (Child& c : state_->children) {
    // A child still running takes this as its parent gone, and stops.
    close_fd(c.in);
    close_fd(c.out);
    close_fd(c.err);
    if (!c.reported && c.pid > 0) {
      int status = 0;
      while (::waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
}

std::optional<std::size_t> Workers::start(const std::vector<std::string>& args,
                                          std::intptr_t port_handle) {
  std::error_code ec;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (ec) return std::nullopt;
  std::vector<std::string> all{self};
  all.insert(all.end(), args.begin(), args.end());
  if (port_handle >= 0)
    all.insert(all.end(), {std::string(port_handle_option), std::to_string(child_port_fd)});
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Close-on-exec, each end: a sibling started later must not hold this
  // child's pipes open, above all not the writing end of its input.
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return std::nullopt;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return std::nullopt;
  }
  if (::pipe2(err, O_CLOEXEC) != 0) {
    for (const int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
    return std::nullopt;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  // dup2 onto the number the child is told clears close-on-exec there only.
  if (port_handle >= 0)
    posix_spawn_file_actions_adddup2(&fa, static_cast<int>(port_handle), child_port_fd);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A group of its own: a Ctrl-C at the terminal reaches the parent alone,
  // which passes one stop to each child. Sent to the children as well, it
  // would come twice to those the parent tells, and a second one ends a
  // process at once.
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  const int r = ::posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (r != 0) {
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    return std::nullopt;
  }
  Child c;
  c.pid = pid;
  c.in = in[1];
  c.out = out[0];
  c.err = err[0];
  state_->children.push_back(std::move(c));
  return state_->children.size() - 1;
}

namespace {

// Moves whole lines from `buffer` to the queue; at the end of the stream
// the rest as a last line.
void take_lines(std::deque<WorkerEvent>& queue, std::size_t worker, WorkerEvent::Kind kind,
                std::string& buffer, bool at_end) {
  std::size_t start = 0;
  for (std::size_t nl; (nl = buffer.find('\n', start)) != std::string::npos; start = nl + 1)
    queue.push_back({worker, kind, buffer.substr(start, nl - start), 0});
  buffer.erase(0, start);
  if (at_end && !buffer.empty()) {
    queue.push_back({worker, kind, buffer, 0});
    buffer.clear();
  }
}

}  // namespace

std::optional<WorkerEvent> Workers::next(std::chrono::milliseconds bound) {
  State& st = *state_;
  for (;;) {
    if (!st.queued.empty()) {
      WorkerEvent e = std::move(st.queued.front());
      st.queued.pop_front();
      return e;
    }
    // A child whose streams have both ended is reported with its status.
    for (std::size_t i = 0; i < st.children.size(); ++i) {
      Child& c = st.children[i];
      if (c.reported || c.out >= 0 || c.err >= 0) continue;
      int status = 0;
      while (::waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {
      }
      c.reported = true;
      const int code = WIFEXITED(status)     ? WEXITSTATUS(status)
                       : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                             : 1;
      st.queued.push_back({i, WorkerEvent::Kind::ended, {}, code});
    }
    if (!st.queued.empty()) continue;

    std::vector<pollfd> fds;
    std::vector<std::pair<std::size_t, bool>> whose;  // child, is stdout
    for (std::size_t i = 0; i < st.children.size(); ++i) {
      const Child& c = st.children[i];
      if (c.out >= 0) {
        fds.push_back({c.out, POLLIN, 0});
        whose.emplace_back(i, true);
      }
      if (c.err >= 0) {
        fds.push_back({c.err, POLLIN, 0});
        whose.emplace_back(i, false);
      }
    }
    if (fds.empty()) return std::nullopt;
    const int r = ::poll(fds.data(), fds.size(), static_cast<int>(bound.count()));
    if (r <= 0) return std::nullopt;
    for (std::size_t k = 0; k < fds.size(); ++k) {
      if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      Child& c = st.children[whose[k].first];
      const bool is_out = whose[k].second;
      int& fd = is_out ? c.out : c.err;
      std::string& buffer = is_out ? c.out_buffer : c.err_buffer;
      char chunk[4096];
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      const bool at_end = n <= 0;
      if (n > 0) buffer.append(chunk, static_cast<std::size_t>(n));
      take_lines(st.queued, whose[k].first,
                 is_out ? WorkerEvent::Kind::out_line : WorkerEvent::Kind::err_line, buffer,
                 at_end);
      if (at_end) close_fd(fd);
    }
  }
}

std::size_t Workers::running() const {
  std::size_t n = 0;
  for (const Child& c : state_->children)
    if (!c.reported) ++n;
  return n;
}

void stop_when_parent_gone() {
  // A progress line written after the parent died would otherwise end the
  // child by SIGPIPE, in the middle of a sound.
  ::signal(SIGPIPE, SIG_IGN);
#ifdef __linux__
  // SIGTERM is caught as Ctrl-C is (catch_interrupts).
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
#endif
  // The parent never writes to the child's input: it ends only when the
  // parent's end closes, with the parent, even one that died before the
  // line above could be of use.
  std::thread([] {
    char byte = 0;
    for (;;) {
      const ssize_t n = ::read(STDIN_FILENO, &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
    }
    serial::request_stop();
  }).detach();
}

void Workers::stop_all() {
  for (Child& c : state_->children)
    if (!c.reported && !c.stop_sent) {
      ::kill(c.pid, SIGINT);
      c.stop_sent = true;
    }
}

}  // namespace zapis::cli
