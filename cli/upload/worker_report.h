// What a child zapis-cli loading one board for its parent (upload ...
// --worker) says besides its log: its progress, what each sound put on the
// line, and how its load ended, each as a line of standard output that
// starts with a byte no log line has, so the parent can tell them from the
// log lines it shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/upload/record.h"

namespace zapis::cli {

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
