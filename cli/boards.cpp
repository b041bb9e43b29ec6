/*
 * Connects to boards over serial ports, uploads the chosen sounds to each and runs the batch loop
 * that loads one board after another. load_board connects through the protocol session, then
 * uploads each kind in turn with a SentSounds observer that counts and digests every acknowledged
 * block, and returns a BoardLoad holding the result, the reason for a failure and what was sent.
 * The port helpers list fixed slots plus detected devices and ask each whether a board answers.
 * Every wait goes through pause_unless_stopped, so a stop request ends it. BatchRun repeats four
 * steps: wait for a board, load it, print a line and append a record row, then wait for the board
 * to be unplugged; its counts decide the exit code.
 */
#include "cli/boards.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <thread>

#include "cli/digest.h"
#include "protocol/session.h"
#include "serial/channel.h"
#include "serial/ports.h"

namespace zapis::cli {
namespace {

using Clock = std::chrono::steady_clock;

// Printed by stopped only when a stop came in the middle of an upload.
constexpr const char* text_interrupted =
    "Запись прервана: плата ждёт остаток звука. Выключите и включите её питание перед новым "
    "подключением.";
constexpr const char* text_several = "Найдено несколько плат: ";
constexpr const char* text_name_port = "; укажите порт";
constexpr const char* text_board = "Плата ";
constexpr const char* text_written_in = ": записано за ";
constexpr const char* text_failed = ": ошибка: ";
constexpr const char* text_serial = ", серийный ";
constexpr const char* text_result_written = "записано";
constexpr const char* text_result_failed = "ошибка: ";
constexpr const char* text_summary_written = "Записано плат: ";
constexpr const char* text_summary_failed = ", с ошибкой: ";
constexpr const char* text_waiting = "Ждите плату на ";
constexpr const char* text_waiting_any = "Ждите плату на любом порту";
constexpr const char* text_unplug = "Отключите плату и подключите следующую";
constexpr const char* text_record_failed = "Не удалось записать строку в файл: ";

// How often a waiting loop looks again.
constexpr std::chrono::duration<double> greeting_interval{1.0};
// Used for polling whether a device exists; greeting_interval spaces out asking a board to answer.
constexpr std::chrono::milliseconds presence_interval{200};

// The sounds each upload puts on the line, in the record's order.
std::vector<std::string_view> sounds_of(std::span<const protocol::UploadKind> kinds) {
  // Messages give two names and siren one, so kinds {messages, siren} give PPK1.WAV, PPK2.WAV,
  // SIREN.WAV; a kind listed twice gives its names twice.
  std::vector<std::string_view> names;
  for (const protocol::UploadKind k : kinds) {
    if (k == protocol::UploadKind::messages) names.insert(names.end(), {"PPK1.WAV", "PPK2.WAV"});
    if (k == protocol::UploadKind::siren) names.push_back("SIREN.WAV");
  }
  return names;
}

// Counts and digests every acknowledged block, and passes the progress on to
// the bar.
class SentSounds final : public protocol::UploadObserver {
 public:
  // The bar may be null; progress is then dropped, but blocks are still counted.
  explicit SentSounds(ProgressBar* bar) : bar_(bar) {}
  void set_bar(ProgressBar* bar) { bar_ = bar; }
  void blocks_done(std::uint64_t sent, std::uint64_t total) override {
    if (bar_) bar_->blocks_done(sent, total);
  }
  void block_acknowledged(std::string_view name,
                          std::span<const std::uint8_t, serial::block_size> block) override {
    // The first block of a name creates its entry; the key is copied into a std::string, so the
    // view need not outlive the call.
    Entry& e = sounds_[std::string(name)];
    ++e.blocks;
    // The digest covers the blocks in the order they were acknowledged.
    e.md5.update(block);
  }
  std::vector<SoundSent> sent(std::span<const protocol::UploadKind> kinds) const {
    std::vector<SoundSent> list;
    for (const std::string_view name : sounds_of(kinds)) {
      // A sound with no acknowledged block still gets an entry, with zero blocks and an empty
      // digest, so each expected name appears once per occurrence in kinds.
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
  std::map<std::string, Entry, std::less<>> sounds_;
};

std::string reason_of(protocol::ConnectOutcome outcome, const ConsoleWindow& window) {
  // Prefers the serial layer's recorded failure; when none was recorded, falls back to the last
  // line the window showed.
  if (outcome == protocol::ConnectOutcome::port_unusable) {
    const serial::PortFailure& f = serial::last_port_failure();
    return f.kind != serial::PortError::none ? serial::describe(f) : window.last_line();
  }
  // "Устройство не отвечает" comes before the byte it got.
  return "Устройство не отвечает";
}

}  // namespace

Port port_named(const std::string& argument) {
  // A negative slot means the argument is not a slot name, so it serves as both the label and the
  // device path.
  const int slot = serial::slot_of(argument);
  if (slot < 0) return {argument, argument};
  return {serial::port_label(slot), serial::port_path(slot)};
}

std::vector<Port> candidate_ports() {
  std::vector<Port> ports;
  const auto paths = serial::port_paths();
  // Fixed slots come first, in slot order; listed devices are added only if no slot already has
  // that path, labelled by their device path when they have no name.
  for (int i = 0; i < serial::port_count; ++i)
    ports.push_back({serial::port_label(i), paths[static_cast<std::size_t>(i)]});
  for (const serial::PortInfo& p : serial::list_ports()) {
    const bool known = std::any_of(ports.begin(), ports.end(),
                                   [&](const Port& q) { return q.device == p.device; });
    if (!known) ports.push_back({p.name.empty() ? p.device : p.name, p.device});
  }
  return ports;
}

std::vector<Port> answering_boards() {
  std::vector<Port> found;
  for (const Port& p : candidate_ports()) {
    // A stop request yields an empty list, the same as finding nothing, so callers check
    // stop_requested afterwards.
    if (serial::stop_requested()) return {};
    // A missing device is skipped before board_answers would try to open it.
    if (serial::device_exists(p.device) && protocol::board_answers(p.device)) found.push_back(p);
  }
  return found;
}

std::string several_boards_line(const std::vector<Port>& found) {
  std::string line = text_several;
  // For example, COM3 and COM5 give "Найдено несколько плат: COM3, COM5; укажите порт".
  for (std::size_t i = 0; i < found.size(); ++i) line += (i ? ", " : "") + found[i].name;
  return line + text_name_port;
}

bool pause_unless_stopped(std::chrono::duration<double> time) {
  // Sleeps in steps of at most 20 ms, so a stop is noticed within about that long. It is true only
  // if no stop was requested; a zero or negative time returns at once.
  const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(time);
  while (Clock::now() < until) {
    if (serial::stop_requested()) return false;
    std::this_thread::sleep_for(
        std::min<Clock::duration>(std::chrono::milliseconds{20}, until - Clock::now()));
  }
  return !serial::stop_requested();
}

bool await_board(const std::string& device, std::chrono::duration<double> bound) {
  // Attempts start at most once per greeting_interval. With a 3 s bound and quick answers,
  // attempts run at 0, 1 and 2 s, and the next at 3 s would reach give_up, so it returns false. A
  // bound of zero still makes one attempt.
  const auto give_up = Clock::now() + std::chrono::duration_cast<Clock::duration>(bound);
  for (;;) {
    const auto attempt = Clock::now();
    if (serial::device_exists(device) && protocol::board_answers(device)) return true;
    if (serial::stop_requested()) return false;
    const auto next = attempt + std::chrono::duration_cast<Clock::duration>(greeting_interval);
    if (next >= give_up) return false;
    if (!pause_unless_stopped(next - Clock::now())) return false;
  }
}

protocol::ConnectOutcome connect_reporting(ConsoleWindow& window, Streams& s,
                                           const std::string& device) {
  const auto outcome = protocol::connect_device(window, device);
  // Prints the port error only for a real failure that recorded one, not for an interrupt or a
  // success.
  const serial::PortFailure& f = serial::last_port_failure();
  if (outcome != protocol::ConnectOutcome::connected &&
      outcome != protocol::ConnectOutcome::interrupted && f.kind != serial::PortError::none)
    s.err << serial::describe(f) << '\n' << std::flush;
  return outcome;
}

int stopped(Streams& s, bool mid_upload) {
  // The port is closed in every case before exit_interrupted is returned.
  serial::close_port();
  if (mid_upload) s.err << text_interrupted << '\n' << std::flush;
  return exit_interrupted;
}

BoardLoad load_board(Streams& s, const std::string& device,
                     std::span<const protocol::UploadKind> kinds,
                     const std::filesystem::path& dir) {
  BoardLoad load;
  SentSounds sent(nullptr);
  ConsoleWindow window(s.out, nullptr);
  const auto connected = connect_reporting(window, s, device);
  // A stop seen even after a successful connect ends the load before any upload; the port is left
  // for the caller to close.
  if (connected == protocol::ConnectOutcome::interrupted || serial::stop_requested()) {
    load.result = BoardLoad::Result::interrupted;
    return load;
  }
  if (connected != protocol::ConnectOutcome::connected) {
    serial::close_port();
    load.reason = reason_of(connected, window);
    return load;
  }
  for (const protocol::UploadKind kind : kinds) {
    // A fresh bar for each kind, only when stderr is a terminal. Both window and observer drop
    // their pointer before the bar goes out of scope at the end of the iteration.
    std::optional<ProgressBar> bar;
    if (s.err_is_terminal) bar.emplace(s.err, s.columns);
    window.set_bar(bar ? &*bar : nullptr);
    sent.set_bar(bar ? &*bar : nullptr);
    const auto outcome =
        kind == protocol::UploadKind::messages
            ? protocol::upload_messages(window, dir, protocol::default_bounds, &sent)
            : protocol::upload_siren(window, dir, protocol::default_bounds, &sent);
    if (bar) bar->clear();
    window.set_bar(nullptr);
    sent.set_bar(nullptr);
    // The first kind not written ends the load; later kinds are not tried.
    if (outcome == protocol::UploadOutcome::written) continue;
    // What went out before the stop or the failure is recorded too.
    load.sounds = sent.sent(kinds);
    // The port stays open here; stopped(s, true) closes it and tells the operator to power-cycle
    // the board.
    if (outcome == protocol::UploadOutcome::interrupted) {
      load.result = BoardLoad::Result::interrupted;
      load.mid_upload = true;
    } else {
      serial::close_port();
      load.reason = window.last_line();
    }
    return load;
  }
  // The session is ended only after every kind was written.
  protocol::end_session();
  load.sounds = sent.sent(kinds);
  load.result = BoardLoad::Result::written;
  return load;
}

std::string elapsed_text(std::chrono::duration<double> time) {
  // Rounds to whole seconds and treats negative durations as zero: 3725.4 s gives "1:02:05" and
  // 59.6 s gives "1:00".
  const auto total = static_cast<long>(std::lround(std::max(0.0, time.count())));
  char text[32];
  if (total >= 3600)
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  else
    std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
  return text;
}

namespace {

// The loop of a batch: its counts and what it says between boards.
class BatchRun {
 public:
  BatchRun(Streams& s, const Batch& batch, std::optional<BoardRecord> record)
      : s_(s), batch_(batch), record_(std::move(record)) {}

  // A stop mid-upload warns and returns exit_interrupted. A stop before anything was sent only
  // closes the port, and the exit code then comes from the counts.
  int run() {
    for (;;) {
      std::optional<Port> port = next_board();
      if (!port) return summary(false);
      const BoardLoad load = load_one(*port);
      if (load.result == BoardLoad::Result::interrupted) {
        if (load.mid_upload) {
          stopped(s_, true);
          return summary(true);
        }
        serial::close_port();
        return summary(false);
      }
      // Waiting for the unplug keeps the same board from being loaded twice.
      if (!unplugged(*port)) return summary(false);
    }
  }

 private:
  // Waits for the next board to be there: on its port, or on any port for
  // auto. nullopt on a stop request.
  std::optional<Port> next_board() {
    // A board that never answers within answer_bound is still returned when there was no stop;
    // load_board's connect then reports the failure.
    if (batch_.port != "auto") {
      const Port port = port_named(batch_.port);
      if (!serial::device_exists(port.device)) {
        note(std::string(text_waiting) + port.name);
        while (!serial::device_exists(port.device))
          if (!pause_unless_stopped(presence_interval)) return std::nullopt;
      }
      // A board just plugged in needs a moment before it answers.
      if (!await_board(port.device, batch_.answer_bound) && serial::stop_requested())
        return std::nullopt;
      return port;
    }
    // Each change of what is found is said once: none yet, or several.
    std::string said;
    // Rescans about once per greeting_interval, counting the scan's own time; a scan longer than
    // that makes the pause non-positive and the loop rescans at once.
    for (;;) {
      const auto attempt = Clock::now();
      const std::vector<Port> found = answering_boards();
      if (serial::stop_requested()) return std::nullopt;
      // Only a single answering board is loaded; while several answer, the batch says so and keeps
      // waiting.
      if (found.size() == 1) return found.front();
      const std::string now = found.empty() ? text_waiting_any : several_boards_line(found);
      if (now != said) note(now);
      said = now;
      if (!pause_unless_stopped(greeting_interval - (Clock::now() - attempt))) return std::nullopt;
    }
  }

  BoardLoad load_one(const Port& port) {
    // Counted before loading so the printed number is this board's; undone when the stop came
    // before anything was sent.
    ++boards_;
    // Wall time goes into the record row; the steady clock measures how long the load took.
    const auto wall = std::chrono::system_clock::now();
    const auto start = Clock::now();
    const BoardLoad load = load_board(s_, port.device, batch_.kinds, batch_.dir);
    if (load.result == BoardLoad::Result::interrupted && !load.mid_upload) {
      --boards_;  // stopped before anything was sent: no board to report
      return load;
    }
    const std::chrono::duration<double> took = Clock::now() - start;
    // The serial number may be empty; the line then omits it.
    const std::string serial_number = serial::port_details(port.device).usb.serial_number;
    std::string line = text_board + std::to_string(boards_);
    BoardRow row{wall, port.name, port.device, serial_number, {}, took.count(), load.sounds};
    if (load.result == BoardLoad::Result::written) {
      ++written_;
      line += text_written_in + elapsed_text(took) + " (" + port.name;
      if (!serial_number.empty()) line += text_serial + serial_number;
      line += ")";
      row.result = text_result_written;
    } else {
      ++failed_;
      const std::string reason =
          load.result == BoardLoad::Result::interrupted ? "Запись прервана" : load.reason;
      line += text_failed + reason;
      row.result = text_result_failed + reason;
    }
    s_.out << line << '\n';
    // The bell is sent only to a terminal, so a redirected log stays plain text.
    if (s_.out_is_terminal) s_.out << '\a';
    s_.out << std::flush;
    // A row that fails to append is reported, but the batch goes on.
    if (record_ && !record_->append(row))
      s_.err << text_record_failed << text_of_record() << '\n' << std::flush;
    return load;
  }

  // Waits until the board's device is gone; false on a stop request.
  bool unplugged(const Port& port) {
    if (!serial::device_exists(port.device)) return true;
    note(text_unplug);
    while (serial::device_exists(port.device))
      if (!pause_unless_stopped(presence_interval)) return false;
    return true;
  }

  // exit_ok only when no board failed, including when none was loaded.
  int summary(bool interrupted) {
    s_.out << text_summary_written << written_ << text_summary_failed << failed_ << '\n'
           << std::flush;
    if (interrupted) return exit_interrupted;
    return failed_ == 0 ? exit_ok : exit_failed;
  }

  // What the operator is waiting for, on stderr: stdout keeps the log and
  // one line a board.
  void note(const std::string& line) { s_.err << line << '\n' << std::flush; }

  std::string text_of_record() const {
    // The path's UTF-8 bytes are copied unchanged into a std::string for printing.
    const std::u8string p = batch_.record ? batch_.record->u8string() : std::u8string();
    return {p.begin(), p.end()};
  }

  Streams& s_;
  const Batch& batch_;
  std::optional<BoardRecord> record_;
  int boards_ = 0, written_ = 0, failed_ = 0;
};

}  // namespace

// The record is opened before any board is touched; if it cannot be opened, the batch ends with
// exit_failed without loading anything.
int run_batch(Streams& s, const Batch& batch) {
  std::optional<BoardRecord> record;
  if (batch.record) {
    std::string error;
    record = BoardRecord::open(*batch.record, error);
    if (!record) {
      const std::u8string p = batch.record->u8string();
      s.err << "Не удалось открыть файл: " << std::string(p.begin(), p.end()) << " (" << error
            << ")\n"
            << std::flush;
      return exit_failed;
    }
  }
  return BatchRun(s, batch, std::move(record)).run();
}

}  // namespace zapis::cli
