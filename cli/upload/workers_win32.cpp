#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "base/text_win32.h"
#include "cli/upload/worker_protocol.h"
#include "cli/upload/workers.h"
#include "serial/channel.h"

namespace zapis::cli {

namespace {

// One argument as the C runtime's parser reads it back: quoted when it holds
// a blank or a quote, with the backslashes before a quote doubled.
std::wstring quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring q = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    q.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    q += c;
  }
  q.append(backslashes * 2, L'\\');
  return q + L"\"";
}

struct Child {
  HANDLE process = nullptr;
  HANDLE out = nullptr, err = nullptr;  // our ends of its pipes
  HANDLE in = nullptr;                  // the writing end of its input, held while it runs
  std::thread out_reader, err_reader;
  std::atomic<int> streams_open{2};
  bool reported = false;
};

}  // namespace

// Each pipe is read by a thread of its own (an anonymous pipe has no
// overlapped reads); the lines meet in one queue. The second reader to see
// its stream end waits for the process and queues its end, so a child's
// lines all come before it.
struct Workers::State {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<WorkerEvent> queued;
  std::vector<std::unique_ptr<Child>> children;

  void read(std::size_t worker, HANDLE pipe, WorkerEvent::Kind kind) {
    std::string buffer;
    char chunk[4096];
    DWORD n = 0;
    while (ReadFile(pipe, chunk, sizeof chunk, &n, nullptr) && n > 0) {
      buffer.append(chunk, n);
      std::lock_guard lock(mutex);
      std::size_t start = 0;
      for (std::size_t nl; (nl = buffer.find('\n', start)) != std::string::npos; start = nl + 1) {
        std::string line = buffer.substr(start, nl - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        queued.push_back({worker, kind, std::move(line), 0});
      }
      buffer.erase(0, start);
      changed.notify_all();
    }
    Child* c = nullptr;
    {
      std::lock_guard lock(mutex);
      c = children[worker].get();
      if (!buffer.empty()) queued.push_back({worker, kind, buffer, 0});
      changed.notify_all();
    }
    if (--c->streams_open != 0) return;
    WaitForSingleObject(c->process, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(c->process, &code);
    std::lock_guard lock(mutex);
    queued.push_back({worker, WorkerEvent::Kind::ended, {}, static_cast<int>(code)});
    changed.notify_all();
  }
};

Workers::Workers() : state_(std::make_unique<State>()) {}

Workers::~Workers() {
  // A child still running takes this as its parent gone, and stops.
  for (const auto& c : state_->children) CloseHandle(c->in);
  for (const auto& c : state_->children) {
    if (c->out_reader.joinable()) c->out_reader.join();
    if (c->err_reader.joinable()) c->err_reader.join();
    CloseHandle(c->out);
    CloseHandle(c->err);
    CloseHandle(c->process);
  }
}

std::optional<std::size_t> Workers::start(const std::vector<std::string>& args,
                                          std::intptr_t port_handle) {
  wchar_t self[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameW(nullptr, self, static_cast<DWORD>(std::size(self)));
  if (length == 0 || length >= std::size(self)) return std::nullopt;
  std::wstring command = quoted(self);
  for (const std::string& a : args) command += L" " + quoted(win32::widen(a));
  if (port_handle != -1)
    command += L" " + win32::widen(port_handle_option) + L" " + std::to_wstring(port_handle);

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE out_r = nullptr, out_w = nullptr, err_r = nullptr, err_w = nullptr;
  HANDLE in_r = nullptr, in_w = nullptr;
  if (!CreatePipe(&in_r, &in_w, &inherit, 0)) return std::nullopt;
  if (!CreatePipe(&out_r, &out_w, &inherit, 0)) {
    CloseHandle(in_r);
    CloseHandle(in_w);
    return std::nullopt;
  }
  if (!CreatePipe(&err_r, &err_w, &inherit, 0)) {
    for (const HANDLE h : {in_r, in_w, out_r, out_w}) CloseHandle(h);
    return std::nullopt;
  }
  SetHandleInformation(in_w, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(out_r, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_r, HANDLE_FLAG_INHERIT, 0);

  // Only these handles go to the child: a sibling's pipe end inherited by
  // another child would hold that pipe open after its own child has ended.
  std::vector<HANDLE> handed = {in_r, out_w, err_w};
  if (port_handle != -1) handed.push_back(reinterpret_cast<HANDLE>(port_handle));
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  const bool listed =
      InitializeProcThreadAttributeList(attributes, 1, 0, &size) &&
      UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handed.data(),
                                handed.size() * sizeof(HANDLE), nullptr, nullptr);
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = in_r;
  si.StartupInfo.hStdOutput = out_w;
  si.StartupInfo.hStdError = err_w;
  if (listed) si.lpAttributeList = attributes;
  PROCESS_INFORMATION pi{};
  // The same console: a Ctrl-C there reaches every child as it reaches this
  // process, so each stops as a single upload does.
  const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE,
                                      listed ? EXTENDED_STARTUPINFO_PRESENT : 0, nullptr, nullptr,
                                      &si.StartupInfo, &pi);
  if (listed) DeleteProcThreadAttributeList(attributes);
  CloseHandle(in_r);
  CloseHandle(out_w);
  CloseHandle(err_w);
  if (!started) {
    CloseHandle(in_w);
    CloseHandle(out_r);
    CloseHandle(err_r);
    return std::nullopt;
  }
  CloseHandle(pi.hThread);
  State& st = *state_;
  const std::size_t worker = st.children.size();
  {
    std::lock_guard lock(st.mutex);
    auto c = std::make_unique<Child>();
    c->process = pi.hProcess;
    c->in = in_w;
    c->out = out_r;
    c->err = err_r;
    st.children.push_back(std::move(c));
  }
  Child& c = *st.children[worker];
  c.out_reader =
      std::thread([&st, worker, out_r] { st.read(worker, out_r, WorkerEvent::Kind::out_line); });
  c.err_reader =
      std::thread([&st, worker, err_r] { st.read(worker, err_r, WorkerEvent::Kind::err_line); });
  return worker;
}

std::optional<WorkerEvent> Workers::next(std::chrono::milliseconds bound) {
  State& st = *state_;
  std::unique_lock lock(st.mutex);
  if (!st.changed.wait_for(lock, bound, [&] { return !st.queued.empty(); })) return std::nullopt;
  WorkerEvent e = std::move(st.queued.front());
  st.queued.pop_front();
  if (e.kind == WorkerEvent::Kind::ended) st.children[e.worker]->reported = true;
  return e;
}

std::size_t Workers::running() const {
  std::lock_guard lock(state_->mutex);
  std::size_t n = 0;
  for (const auto& c : state_->children)
    if (!c->reported) ++n;
  return n;
}

void stop_when_parent_gone() {
  // The parent never writes to the child's input: a read ends only when the
  // parent's end closes, with the parent, however it ended.
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  std::thread([input] {
    char byte = 0;
    DWORD n = 0;
    while (ReadFile(input, &byte, 1, &n, nullptr) && n > 0) {
    }
    serial::request_stop();
  }).detach();
}

// The children share this console, and the Ctrl-C that stopped this process
// has reached each of them already; another would be their second, which
// ends a process at once.
void Workers::stop_all() {}

}  // namespace zapis::cli
