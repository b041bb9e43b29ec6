// How a parent zapis-cli that loads several boards at once and its children,
// one a board, speak to each other. The parent starts each child with an
// upload's command line marked --worker; the child says, besides its log,
// its progress, what each sound put on the line, and how its load ended,
// each as a line of standard output that starts with a byte no log line
// has, so the parent can tell them from the log lines it shows. Both sides
// take every word and every line from here.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/upload/record.h"
#include "protocol/window_ops.h"

namespace zapis::cli {

// The child's command line: "upload PORT KIND --dir DIR --worker", with
// "--wait SECONDS" for a child that waits for its board on a named port and
// "--trace" when the parent traces. Workers::start adds "--port-handle N"
// for a child handed a port that is open and greeted, N as the child has it.
inline constexpr std::string_view worker_flag = "--worker";
inline constexpr std::string_view port_handle_option = "--port-handle";

// The KIND of an upload's command line, "messages", "siren" or "all", and
// the uploads it stands for, in the order they go; the child's command line
// spells its parent's kinds with the same word.
std::vector<protocol::UploadKind> kinds_named(std::string_view word);
std::string_view kinds_word(std::span<const protocol::UploadKind> kinds);

struct WorkerJob {
  std::string device;
  std::vector<protocol::UploadKind> kinds;
  std::filesystem::path dir;
  std::chrono::duration<double> wait{0};  // none when 0
  bool trace = false;
};
// The arguments, without the program's name.
std::vector<std::string> worker_args(const WorkerJob& job);

inline constexpr char worker_mark = '\x01';

// "progress SENT TOTAL": blocks acknowledged of the whole load.
std::string progress_report(std::uint64_t sent, std::uint64_t total);
// "sound NAME BLOCKS MD5" (MD5 "-" when nothing was sent).
std::string sound_report(const SoundSent& sound);
// "result written", "result failed REASON", "result interrupted" (before
// anything was sent) or "result cut" (during an upload).
enum class WorkerEnd { written, failed, interrupted, cut };
std::string result_report(WorkerEnd end, std::string_view reason = {});

// A line read back: which of them it is, with its fields.
struct WorkerReport {
  enum class Kind { progress, sound, result } kind = Kind::progress;
  std::uint64_t sent = 0, total = 0;
  SoundSent sound;
  WorkerEnd end = WorkerEnd::failed;
  std::string reason;
};
// nullopt for a log line, or a report line it cannot read.
std::optional<WorkerReport> read_report(std::string_view line);

}  // namespace zapis::cli
