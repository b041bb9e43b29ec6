#include "linux_side.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace zapis::wintest {
namespace {

// How long a Linux program may take to start or to end; far more than it
// needs, so only a broken setup runs into it.
constexpr std::chrono::seconds settle_limit{15};

std::string env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) throw std::runtime_error(std::string(name) + " is not set");
  return value;
}

std::string read_all(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_all(const std::filesystem::path& file, const std::string& text) {
  // Binary: a shell script with CR LF line ends would not run.
  std::ofstream out(file, std::ios::binary);
  out << text;
}

// A fresh folder for one Linux program.
std::string new_work_folder(const std::string& kind, int com) {
  static std::atomic<int> counter{0};
  std::filesystem::create_directories(from_unix(env("ZAPIS_WINE_WORK")));
  // Wine gives a process id out again once its process has ended, so this
  // test may carry the id of one that ran before it: a folder already there
  // is that one's (its board's exit file would read as this board ending at
  // once), and the next name is taken.
  for (;;) {
    const std::string work = env("ZAPIS_WINE_WORK") + "/" + kind + "-com" + std::to_string(com) +
                             "-" + std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(counter++);
    if (std::filesystem::create_directory(from_unix(work))) return work;
  }
}

std::string com_link(int com) {
  const char* prefix = std::getenv("WINEPREFIX");
  const std::string base = prefix && *prefix ? std::string(prefix) : env("HOME") + "/.wine";
  return base + "/dosdevices/com" + std::to_string(com);
}

// Runs the shell script `body` with /bin/sh on the Linux side and returns at
// once; the script runs on by itself.
void run_unix_script(const std::string& work, const std::string& name, const std::string& body) {
  const std::string script = work + "/" + name;
  // The shell would otherwise inherit Wine's own standard streams, which are
  // CTest's output pipe: a script still running when its test ends, or a
  // board it waits on, would keep CTest waiting for that pipe to close.
  write_all(from_unix(script), "exec </dev/null >/dev/null 2>&1\n" + body);
  std::wstring command = L"Z:\\bin\\sh " + std::filesystem::path(script).wstring();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process))
    throw std::runtime_error("cannot start /bin/sh " + script);
  if (process.hThread) CloseHandle(process.hThread);
  if (process.hProcess) CloseHandle(process.hProcess);
}

// Waits until `ready` says so, within the limit.
template <class Ready>
void wait_for(const std::string& what, Ready ready) {
  const auto deadline = std::chrono::steady_clock::now() + settle_limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("gave up waiting for " + what);
    std::this_thread::sleep_for(std::chrono::milliseconds{10});
  }
}

}  // namespace

std::filesystem::path from_unix(const std::string& unix_path) {
  std::string path = "Z:" + unix_path;
  for (char& c : path)
    if (c == '/') c = '\\';
  return std::filesystem::path(path);
}

SimBoard::SimBoard(int com, std::vector<std::string> options)
    : work_(new_work_folder("board", com)) {
  std::string args;
  for (const std::string& o : options) args += " '" + o + "'";
  // The board prints its terminal's path once the link stands; it serves
  // until SIGTERM and then prints its summary and writes what it received.
  run_unix_script(work_, "start.sh",
                  "cd '" + work_ +
                      "'\n"
                      // A sanitizer build of the board would look for leaks as it
                      // ends, which can stall a process Wine started; the board is
                      // not what these tests examine.
                      "export ASAN_OPTIONS=detect_leaks=0\n"
                      "'" +
                      env("ZAPIS_BOARD") + "' --link '" + com_link(com) + "' --out '" + work_ +
                      "/out'" + args +
                      " > stdout 2> stderr &\n"
                      "echo $! > pid\n"
                      "wait $!\n"
                      "echo $? > exit\n");
  const auto out = from_unix(work_ + "/stdout");
  wait_for("zapis-board to start in " + work_, [&] {
    if (std::filesystem::exists(from_unix(work_ + "/exit"))) {
      throw std::runtime_error("zapis-board ended at once: " +
                               read_all(from_unix(work_ + "/stderr")));
    }
    // The board may print its path before the shell has written its pid;
    // a stop that came before the pid would signal nothing.
    return read_all(out).find('\n') != std::string::npos &&
           read_all(from_unix(work_ + "/pid")).find('\n') != std::string::npos;
  });
}

SimBoard::~SimBoard() {
  try {
    if (!stopped_) stop();
  } catch (...) {
    // A destructor must not throw; the script's clean-up ends what is left.
  }
}

void SimBoard::hang_up() {
  // A frozen board takes the signal only once it runs again.
  run_unix_script(work_, "stop.sh",
                  "kill -TERM $(cat '" + work_ + "/pid')\nkill -CONT $(cat '" + work_ + "/pid')\n");
}

void SimBoard::freeze() {
  run_unix_script(work_, "freeze.sh",
                  "kill -STOP $(cat '" + work_ + "/pid') && touch '" + work_ + "/frozen'\n");
  wait_for("zapis-board to stop in " + work_,
           [&] { return std::filesystem::exists(from_unix(work_ + "/frozen")); });
}

void SimBoard::wait_until_ended() {
  wait_for("zapis-board to end in " + work_,
           [&] { return std::filesystem::exists(from_unix(work_ + "/exit")); });
}

std::string SimBoard::stop() {
  if (!stopped_) {
    stopped_ = true;
    if (!std::filesystem::exists(from_unix(work_ + "/exit"))) hang_up();
    try {
      wait_until_ended();
    } catch (const std::runtime_error&) {
      // A board that did not take SIGTERM must not outlive its test.
      run_unix_script(work_, "kill.sh", "kill -KILL $(cat '" + work_ + "/pid')\n");
      throw;
    }
  }
  const std::string out = read_all(from_unix(work_ + "/stdout"));
  return out.substr(out.find('\n') + 1);  // after the terminal's path
}

std::vector<std::uint8_t> SimBoard::received(const std::string& name) const {
  // The board writes each sound as a canonical WAV file: 44 header bytes.
  const std::string wav = read_all(from_unix(work_ + "/out/" + name + ".wav"));
  if (wav.size() < 44) return {};
  return {wav.begin() + 44, wav.end()};
}

void link_com_to_plain_file(int com) {
  const std::string work = new_work_folder("file", com);
  write_all(from_unix(work + "/not-a-port"), "W");
  run_unix_script(
      work, "link.sh",
      "ln -sfn '" + work + "/not-a-port' '" + com_link(com) + "' && touch '" + work + "/linked'\n");
  wait_for("the link to a file in " + work,
           [&] { return std::filesystem::exists(from_unix(work + "/linked")); });
}

void link_com_to_nothing(int com) {
  const std::string work = new_work_folder("none", com);
  run_unix_script(
      work, "link.sh",
      "ln -sfn '" + work + "/no-device' '" + com_link(com) + "' && touch '" + work + "/linked'\n");
  wait_for("the link to nothing in " + work,
           [&] { return std::filesystem::exists(from_unix(work + "/linked")); });
}

LineTap::LineTap(int com, bool answers_greeting) : work_(new_work_folder("tap", com)) {
  // script(1) runs a command on a new pseudo-terminal and copies everything
  // written to that terminal into its log: the host opens the terminal by
  // its link, and what it writes ends up in tap.log, after one header line.
  // What script reads on its standard input goes to the host. That input is
  // a pipe this shell holds open until script ends: at the end of its input
  // script would send the terminal an end-of-file character, a byte the host
  // would read.
  std::string answer;
  if (answers_greeting)
    answer =
        "while kill -0 $tap 2>/dev/null; do\n"
        "  if sed 1d tap.log 2>/dev/null | grep -q U; then printf W >&3; break; fi\n"
        "  sleep 0.01\n"
        "done\n";
  run_unix_script(work_, "start.sh",
                  "cd '" + work_ +
                      "'\n"
                      "export LC_ALL=C\n"
                      "mkfifo to_host\n"
                      "script -q -f -c 'ln -sfn \"$(tty)\" \"" +
                      com_link(com) +
                      "\" && touch ready && exec sleep 600' tap.log < to_host > /dev/null 2>&1 &\n"
                      "tap=$!\n"
                      "echo $tap > pid\n"
                      "exec 3> to_host\n" +
                      answer +
                      "wait $tap\n"
                      "echo $? > exit\n");
  wait_for("the line tap in " + work_,
           [&] { return std::filesystem::exists(from_unix(work_ + "/ready")); });
}

LineTap::~LineTap() {
  try {
    run_unix_script(work_, "stop.sh", "kill -TERM $(cat '" + work_ + "/pid')\n");
  } catch (...) {
  }
}

std::vector<std::uint8_t> LineTap::bytes() const {
  const std::string log = read_all(from_unix(work_ + "/tap.log"));
  const auto header_end = log.find('\n');
  if (header_end == std::string::npos) return {};
  return {log.begin() + static_cast<std::ptrdiff_t>(header_end) + 1, log.end()};
}

std::vector<std::uint8_t> LineTap::bytes_when(std::size_t count) const {
  std::vector<std::uint8_t> got;
  wait_for("byte " + std::to_string(count) + " in the line tap in " + work_, [&] {
    got = bytes();
    return got.size() >= count;
  });
  return got;
}

}  // namespace zapis::wintest
