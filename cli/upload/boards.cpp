/*
 * Loads sounds onto one board: it connects, or takes a port already greeted, then runs each upload
 * kind in order. SentSounds is the observer handed to every upload. It shifts each upload's block
 * counts by the blocks of earlier uploads, so one progress bar or one series of report lines runs
 * across the whole load. It also counts and digests each acknowledged block per sound. load_board
 * returns the outcome, the failure reason and the sounds sent; board_end turns these into the
 * board's log line and record row.
 */
#include "cli/upload/boards.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>

#include "cli/commands.h"
#include "cli/upload/digest.h"
#include "cli/upload/worker_protocol.h"
#include "protocol/session.h"
#include "protocol/silent_board.h"
#include "protocol/sound_slots.h"
#include "serial/channel.h"
#include "serial/ports.h"

namespace zapis::cli {
namespace {

// The sounds each upload puts on the line, in the record's order.
std::vector<std::string_view> sounds_of(std::span<const protocol::UploadKind> kinds) {
  std::vector<std::string_view> names;
  for (const protocol::UploadKind k : kinds)
    for (const protocol::SlotNames& slot : protocol::slots_of(k))
      names.push_back(slot.display_name);
  return names;
}

// Counts and digests every acknowledged block, and passes the progress on to
// the bar.
class SentSounds final : public protocol::UploadObserver {
 public:
  // The bar may be null; load_board sets it only after deciding whether a terminal bar is drawn.
  explicit SentSounds(ProgressBar* bar) : bar_(bar) {}
  void set_bar(ProgressBar* bar) { bar_ = bar; }
  // The progress as report lines on `out`, one each hundredth part of the
  // blocks, for a parent that draws the bar.
  void report_to(std::ostream* out) { report_ = out; }
  // The bar covers every upload of the load: each upload counts its own
  // blocks, which come after those of the uploads before it.
  void set_run(std::uint64_t before, std::uint64_t whole) {
    before_ = before;
    whole_ = whole;
  }
  void blocks_done(std::uint64_t sent, std::uint64_t total) override {
    const std::uint64_t done = before_ + sent;
    // If an upload's own total exceeds the pre-counted whole, `all` grows to fit, so `done` never
    // passes it. Example: before 1375, total 400, whole 1675 gives all 1775.
    const std::uint64_t all = std::max(whole_, before_ + total);
    if (bar_) bar_->blocks_done(done, all);
    // Integer per cent, with max(all, 1) guarding against zero blocks. A report line goes out only
    // when the per cent changes or the last block is in: of 775 blocks, 7 done gives 0 and 8 gives
    // 1.
    const std::uint64_t part = done * 100 / std::max<std::uint64_t>(all, 1);
    if (report_ && (part != reported_ || done == all)) {
      reported_ = part;
      *report_ << progress_report(done, all) << '\n' << std::flush;
    }
  }
  void block_acknowledged(std::string_view name,
                          std::span<const std::uint8_t, serial::block_size> block) override {
    // The entry is created by the first acknowledged block of that sound.
    Entry& e = sounds_[std::string(name)];
    ++e.blocks;
    e.md5.update(block);
  }
  std::vector<SoundSent> sent(std::span<const protocol::UploadKind> kinds) const {
    std::vector<SoundSent> list;
    // Every slot of the kinds gets an entry in record order, including slots that sent nothing;
    // those keep 0 blocks and an empty digest.
    for (const std::string_view name : sounds_of(kinds)) {
      SoundSent s{std::string(name), 0, {}};
      if (const auto it = sounds_.find(s.display_name); it != sounds_.end()) {
        s.blocks = it->second.blocks;
        s.md5 = it->second.md5.hex();
      }
      list.push_back(std::move(s));
    }
    return list;
  }

 private:
  struct Entry {
    std::uint64_t blocks = 0;
    Md5 md5;
  };
  ProgressBar* bar_;
  std::ostream* report_ = nullptr;
  std::uint64_t reported_ = 0;
  std::uint64_t before_ = 0, whole_ = 0;
  std::map<std::string, Entry, std::less<>> sounds_;
};

// An unusable port is explained by the serial layer's failure when one is recorded, and otherwise
// by the window's last log line.
std::string reason_of(protocol::ConnectOutcome outcome, const ConsoleWindow& window) {
  if (outcome == protocol::ConnectOutcome::port_unusable) {
    const serial::PortFailure& f = serial::last_port_failure();
    return f.kind != serial::PortError::none ? serial::describe(f) : window.last_line();
  }
  // The log's line for it comes before the byte it got.
  return protocol::text_silent_board;
}

}  // namespace

protocol::ConnectOutcome connect_reporting(ConsoleWindow& window, Streams& s,
                                           const std::string& device) {
  const auto outcome = protocol::connect_device(window, device);
  const serial::PortFailure& f = serial::last_port_failure();
  // Failures are printed on stderr except after a connection or a stop request.
  if (outcome != protocol::ConnectOutcome::connected &&
      outcome != protocol::ConnectOutcome::interrupted && f.kind != serial::PortError::none)
    s.err << serial::describe(f) << '\n' << std::flush;
  // What the window shows beside the port list.
  if (outcome == protocol::ConnectOutcome::no_reply)
    s.err << protocol::text_silent_board_hint << '\n' << std::flush;
  return outcome;
}

int stopped(Streams& s, bool mid_upload) {
  // The port is closed in every case, and the status is always exit_interrupted; the
  // stopped-upload line is printed only when blocks had begun to go.
  serial::close_port();
  if (mid_upload) s.err << protocol::stopped_upload_line() << '\n' << std::flush;
  return exit_interrupted;
}

BoardLoad load_board(Streams& s, const std::string& device,
                     std::span<const protocol::UploadKind> kinds, const std::filesystem::path& dir,
                     LoadWay way) {
  BoardLoad load;
  SentSounds sent(nullptr);
  if (way.report) sent.report_to(&s.out);
  // A stream with a null buffer discards everything, so --quiet keeps the window's log off stdout.
  std::ostream no_log(nullptr);  // takes the lines and writes nowhere
  ConsoleWindow window(way.quiet ? no_log : s.out, nullptr);
  // A port greeted while waiting goes through connect_answered, which does not take `device`.
  const auto connected =
      way.greeted ? protocol::connect_answered(window) : connect_reporting(window, s, device);
  // A stop request seen after connecting still counts as interrupted with mid_upload false, so
  // callers close the port and print no upload line.
  if (connected == protocol::ConnectOutcome::interrupted || serial::stop_requested()) {
    load.result = BoardLoad::Result::interrupted;
    return load;
  }
  if (connected != protocol::ConnectOutcome::connected) {
    serial::close_port();
    load.reason = reason_of(connected, window);
    return load;
  }
  // One bar for the whole load: `all` runs on from the pair into the siren.
  std::vector<std::uint64_t> blocks_of;
  std::uint64_t whole = 0;
  // The blocks are counted from the files as they stand now. For example, a pair of 775 and 600
  // and a siren of 300 give blocks_of {1375, 300} and whole 1675.
  for (const protocol::UploadKind kind : kinds) {
    std::uint64_t n = 0;
    for (const protocol::SoundCheck& c : protocol::check_upload(kind, dir))
      n += c.result.info.blocks;
    blocks_of.push_back(n);
    whole += n;
  }
  std::optional<ProgressBar> bar;
  // No bar when progress is reported as lines to a parent, nor when stderr is not a terminal.
  if (s.err_is_terminal && !way.report) bar.emplace(s.err, s.columns);
  window.set_bar(bar ? &*bar : nullptr);
  sent.set_bar(bar ? &*bar : nullptr);
  std::uint64_t before = 0;
  for (std::size_t k = 0; k < kinds.size(); ++k) {
    const protocol::UploadKind kind = kinds[k];
    // Set before the upload and advanced after it, so the siren's first block shows as 1376 of
    // 1675.
    sent.set_run(before, whole);
    before += blocks_of[k];
    const auto outcome =
        kind == protocol::UploadKind::messages
            ? protocol::upload_messages(window, dir, protocol::default_bounds, &sent)
            : protocol::upload_siren(window, dir, protocol::default_bounds, &sent);
    // The bar is kept between uploads that succeed, so it runs on, and is wiped after a failure or
    // the last upload.
    if (outcome != protocol::UploadOutcome::written || k + 1 == kinds.size()) {
      if (bar) bar->clear();
      window.set_bar(nullptr);
      sent.set_bar(nullptr);
    }
    if (outcome == protocol::UploadOutcome::written) continue;
    // What went out before the stop or the failure is recorded too.
    load.sounds = sent.sent(kinds);
    if (outcome == protocol::UploadOutcome::interrupted) {
      load.result = BoardLoad::Result::interrupted;
      load.mid_upload = true;
    } else {
      // The port is closed only on failure; on a stop the caller closes it through stopped().
      serial::close_port();
      load.reason = window.last_line();
      // What the window shows beside the upload's button.
      if (outcome == protocol::UploadOutcome::board_silent)
        s.err << protocol::text_silent_board_hint << '\n' << std::flush;
      if (outcome == protocol::UploadOutcome::link_lost)
        s.err << protocol::lost_line_advice() << '\n' << std::flush;
    }
    return load;
  }
  // The session ends only after every upload was written.
  protocol::end_session();
  load.sounds = sent.sent(kinds);
  load.result = BoardLoad::Result::written;
  return load;
}

BoardEnd board_end(int number, const Port& port, bool written, const std::string& reason,
                   std::chrono::system_clock::time_point began, std::chrono::duration<double> took,
                   std::vector<SoundSent> sounds) {
  // The serial number may be empty; the line then leaves it out, while the row keeps it empty.
  const std::string serial_number = serial::port_details(port.device).usb.serial_number;
  BoardEnd end{"Плата " + std::to_string(number),
               {began, port.name, port.device, serial_number, {}, took.count(), std::move(sounds)}};
  if (written) {
    end.line += ": записано за " + elapsed_text(took) + " (" + port.name;
    if (!serial_number.empty()) end.line += ", серийный " + printable(serial_number);
    end.line += ")";
    end.row.result = "записано";
  } else {
    end.line += ": ошибка: " + reason;
    end.row.result = "ошибка: " + reason;
  }
  return end;
}

std::string elapsed_text(std::chrono::duration<double> time) {
  // Rounds to whole seconds and treats negatives as 0. For example, 3725.4 gives "1:02:05" and 192
  // gives "3:12".
  const auto total = static_cast<long>(std::lround(std::max(0.0, time.count())));
  char text[32];
  if (total >= 3600)
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  else
    std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
  return text;
}

}  // namespace zapis::cli
