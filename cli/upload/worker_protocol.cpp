/*
 * Builds the arguments of a child upload run, and the one-line reports a child writes on stdout
 * and its parent reads back. Every report starts with `worker_mark`, then a kind word and fields
 * split by single spaces; `progress_report(3, 10)` gives the mark followed by "progress 3 10".
 * `read_report` gives nothing for any line not shaped like a report, so the caller can treat it as
 * an ordinary log line.
 */
#include "cli/upload/worker_protocol.h"

#include <algorithm>
#include <charconv>

#include "base/utf8_path.h"

namespace zapis::cli {
namespace {

using protocol::UploadKind;

constexpr UploadKind just_messages[] = {UploadKind::messages};
constexpr UploadKind just_siren[] = {UploadKind::siren};
constexpr UploadKind messages_and_siren[] = {UploadKind::messages, UploadKind::siren};

struct KindWord {
  std::string_view word;
  std::span<const UploadKind> kinds;
};
// The last is what a word not listed stands for: the command line lets
// only these three through.
constexpr KindWord kind_words[] = {
    {"messages", just_messages}, {"siren", just_siren}, {"all", messages_and_siren}};

// Cuts the text before the first space off `rest`: "3 10" gives "3" and leaves "10"; a last word
// leaves `rest` empty, and two spaces in a row give an empty word.
std::string_view word(std::string_view& rest) {
  const std::size_t space = rest.find(' ');
  const std::string_view w = rest.substr(0, space);
  rest = space == std::string_view::npos ? std::string_view{} : rest.substr(space + 1);
  return w;
}

// The whole text must be digits: a sign, trailing text, an empty text or a value beyond 64 bits is
// refused.
bool number(std::string_view text, std::uint64_t& out) {
  const auto r = std::from_chars(text.data(), text.data() + text.size(), out);
  return r.ec == std::errc{} && r.ptr == text.data() + text.size() && !text.empty();
}

}  // namespace

std::vector<UploadKind> kinds_named(std::string_view word) {
  // The search stops short of the last entry, so when nothing matches, `k` is that last entry.
  const auto* k = std::find_if(std::begin(kind_words), std::end(kind_words) - 1,
                               [&](const KindWord& w) { return w.word == word; });
  return {k->kinds.begin(), k->kinds.end()};
}

std::string_view kinds_word(std::span<const UploadKind> kinds) {
  // The kinds must match in order: {siren, messages} matches neither single kind nor the listed
  // pair, so it falls to the last word.
  const auto* k =
      std::find_if(std::begin(kind_words), std::end(kind_words) - 1, [&](const KindWord& w) {
        return std::equal(w.kinds.begin(), w.kinds.end(), kinds.begin(), kinds.end());
      });
  return k->word;
}

std::vector<std::string> worker_args(const WorkerJob& job) {
  std::vector<std::string> args = {"upload", job.device,    std::string(kinds_word(job.kinds)),
                                   "--dir",  utf8(job.dir), std::string(worker_flag)};
  // Zero or less adds no --wait.
  if (job.wait.count() > 0) args.insert(args.end(), {"--wait", std::to_string(job.wait.count())});
  if (job.trace) args.emplace_back("--trace");
  return args;
}

std::string progress_report(std::uint64_t sent, std::uint64_t total) {
  return std::string(1, worker_mark) + "progress " + std::to_string(sent) + " " +
         std::to_string(total);
}

// An empty digest is written as "-", and read back as empty.
std::string sound_report(const SoundSent& sound) {
  return std::string(1, worker_mark) + "sound " + sound.display_name + " " +
         std::to_string(sound.blocks) + " " + (sound.md5.empty() ? "-" : sound.md5);
}

std::string result_report(WorkerEnd end, std::string_view reason) {
  std::string line(1, worker_mark);
  switch (end) {
    case WorkerEnd::written:
      return line + "result written";
    case WorkerEnd::failed:
      // The reason goes last because it may hold spaces: the reader takes all that follows.
      return line + "result failed " + std::string(reason);
    case WorkerEnd::interrupted:
      return line + "result interrupted";
    case WorkerEnd::cut:
      return line + "result cut";
  }
  // A line of the mark alone, which `read_report` refuses.
  return line;
}

std::optional<WorkerReport> read_report(std::string_view line) {
  if (line.empty() || line.front() != worker_mark) return std::nullopt;
  std::string_view rest = line.substr(1);
  const std::string_view kind = word(rest);
  WorkerReport r;
  if (kind == "progress") {
    r.kind = WorkerReport::Kind::progress;
    // Both numbers must be there and whole, or the line is no report.
    if (!number(word(rest), r.sent) || !number(word(rest), r.total)) return std::nullopt;
    return r;
  }
  if (kind == "sound") {
    r.kind = WorkerReport::Kind::sound;
    r.sound.display_name = std::string(word(rest));
    if (!number(word(rest), r.sound.blocks)) return std::nullopt;
    const std::string_view md5 = word(rest);
    if (md5 != "-") r.sound.md5 = std::string(md5);
    return r;
  }
  if (kind == "result") {
    r.kind = WorkerReport::Kind::result;
    const std::string_view end = word(rest);
    if (end == "written")
      r.end = WorkerEnd::written;
    else if (end == "failed") {
      r.end = WorkerEnd::failed;
      r.reason = std::string(rest);
    } else if (end == "interrupted")
      r.end = WorkerEnd::interrupted;
    else if (end == "cut")
      r.end = WorkerEnd::cut;
    else
      return std::nullopt;
    return r;
  }
  // A mark followed by any other kind word is no report.
  return std::nullopt;
}

}  // namespace zapis::cli
