#include "protocol/upload.h"

#include <string>

#include "protocol/silent_board.h"
#include "protocol/work_under_way.h"
#include "serial/channel.h"
#include "sound/sound_files.h"

namespace zapis::protocol {
namespace {

using sound::OpenStatus;
using sound::Slot;

// The message-pair upload.
constexpr const char* text_opening_ppk1 = "Открываю PPK1.WAV";
constexpr const char* text_ppk1_missing = "PPK1.WAV не существует";
constexpr const char* text_opening_ppk2 = "Открываю PPK2.WAV";
constexpr const char* text_ppk2_missing = "PPK2.WAV не существует";
constexpr const char* text_files_open = "Файл открыт";
constexpr const char* text_pair_connecting = "Соединение с утройством ...";
constexpr const char* text_pair_connected = "Соединено";
constexpr const char* text_writing_ppk1 = "Запись PPK1.WAV";
constexpr const char* text_ppk1_written = "Записан";
constexpr const char* text_writing_ppk2 = "Записываю PPK2.WAV";
// The siren upload.
constexpr const char* text_opening_siren = "Открытие SIREN.WAV";
constexpr const char* text_siren_missing = "Файл SIREN.wav не найден";
constexpr const char* text_siren_connecting = "Соединение с устройством ...";
constexpr const char* text_siren_connected = "Соединение установлено";
constexpr const char* text_writing_siren = "Запись ...";
// Both.
constexpr const char* text_written = "Записано";
constexpr const char* text_no_port = "Нет подключения к устройству";
constexpr const char* text_lost = "Связь с устройством потеряна";
constexpr const char* text_read_failed = ": ошибка чтения файла";
// Beside the button, for a board unplugged or switched off midway.
constexpr const char* text_lost_hint =
    "Связь с платой потеряна: проверьте кабель; выключите и включите плату и подключитесь снова";
// An upload the operator stopped: the board still waits for the rest of the
// sound and takes no greeting until it restarts.
constexpr const char* text_stopped =
    "Запись прервана: плата ждёт остаток звука. Выключите и включите её питание перед новым "
    "подключением.";
// The question a stop request from the window gets.
constexpr const char* text_stop_question = "Прервать запись?";
constexpr const char* text_sent_of = ": записано ";
constexpr const char* text_of = " из ";

// A sound as its upload sends it: its names, the handle it is read on, and
// the upload's own lines for it.
struct Sound {
  SoundSlot part;
  Slot slot;
  const char* opening_line;
  const char* missing_line;
  std::string_view file_name() const { return names_of(part).file_name; }
  std::string_view display_name() const { return names_of(part).display_name; }
};

constexpr Sound ppk1{SoundSlot::ppk1, Slot::first, text_opening_ppk1, text_ppk1_missing};
constexpr Sound ppk2{SoundSlot::ppk2, Slot::second, text_opening_ppk2, text_ppk2_missing};
constexpr Sound siren{SoundSlot::siren, Slot::first, text_opening_siren, text_siren_missing};

// One run of an upload: what every step needs, and the progress counter that
// carries over from the first sound to the second.
struct Run {
  WindowOps& window;
  UploadKind kind;
  const Bounds& bounds;
  UploadObserver* observer;
  Preparing how;
  std::uint64_t total_blocks = 0;
  std::uint64_t sent = 0;
  std::uint32_t progress_counter = 0;
  KeepAlive keep_alive = keep_alive_of(window);
};

// The upload whose blocks are going out, for a stop the operator asks for
// meanwhile: the run, the sound and how many of its blocks went.
const Run* current_run = nullptr;
const Sound* current_sound = nullptr;
std::uint64_t current_sound_sent = 0;
std::uint64_t current_sound_blocks = 0;
// The stop under way was asked for with offer_to_stop_upload.
bool stop_from_window = false;

// Marks the run as the one under way while it lives.
class UnderWay {
 public:
  explicit UnderWay(const Run& run) { current_run = &run; }
  ~UnderWay() {
    // A stop asked for as the last reply came finds nothing left to stop;
    // the channel runs again for what comes next.
    if (stop_from_window) serial::clear_stop_request();
    stop_from_window = false;
    current_run = nullptr;
    current_sound = nullptr;
    current_sound_sent = current_sound_blocks = 0;
  }
  UnderWay(const UnderWay&) = delete;
  UnderWay& operator=(const UnderWay&) = delete;
};

// Logs the opening line, opens the sound and judges it. A sound that cannot
// be sent as it stands gets its line, then the preparation the run asks
// for; a prepared one is opened again and the upload goes on as if it had
// been right. Anything but opened ends the upload.
OpenStatus open_sound(Run& run, const Sound& s, const std::filesystem::path& dir) {
  run.window.add_log_line(s.opening_line);
  sound::OpenResult r = sound::open_sound_file(dir, s.file_name(), s.slot);
  if (r.status == OpenStatus::missing) {
    run.window.add_log_line(s.missing_line);
    if (pick_missing_sound(run.window, run.kind, s.part, dir, r, run.how) != Prepared::ready)
      return r.status;
    r = sound::open_sound_file(dir, s.file_name(), s.slot);
  }
  if (r.status == OpenStatus::refused) {
    run.window.add_log_line(sound::refusal_line(s.display_name(), r.info));
    if (prepare_refused_sound(run.window, run.kind, s.part, dir, r, run.how) != Prepared::ready)
      return r.status;
    r = sound::open_sound_file(dir, s.file_name(), s.slot);
    // The conversion's own output refused: say so rather than end silently.
    if (r.status == OpenStatus::refused)
      run.window.add_log_line(sound::refusal_line(s.display_name(), r.info));
  }
  if (r.status == OpenStatus::missing) run.window.add_log_line(s.missing_line);
  return r.status;
}

UploadOutcome not_opened(OpenStatus status) {
  return status == OpenStatus::refused ? UploadOutcome::file_refused : UploadOutcome::file_missing;
}

// Ends an upload that the board did not finish: nothing more is sent, the
// bar returns to 0 and the files are closed. A lost link also closes the port,
// so the next upload says there is no connection instead of waiting on it.
UploadOutcome abandon(Run& run, UploadOutcome outcome, const char* line) {
  if (line) run.window.add_log_line(line);
  if (outcome == UploadOutcome::link_lost) serial::close_port();
  run.window.set_progress(0);
  sound::close_sound_file(Slot::first);
  sound::close_sound_file(Slot::second);
  return outcome;
}

UploadOutcome abandon(Run& run, Wait w) {
  switch (w) {
    case Wait::lost:
      run.window.show_sound_problem(run.kind, text_lost_hint);
      return abandon(run, UploadOutcome::link_lost, text_lost);
    case Wait::stopped:
      if (stop_from_window) {
        // The window goes on after the stop: it says what the stop means
        // for the board, and lets the channel run again for what comes
        // next. The port is closed, as a board inside a transfer takes
        // nothing more until it is switched off and on.
        run.window.show_sound_problem(run.kind, text_stopped);
        const UploadOutcome outcome = abandon(run, UploadOutcome::interrupted, text_stopped);
        serial::close_port();
        return outcome;
      }
      // The front end that asked for the stop says what it means for the board.
      return abandon(run, UploadOutcome::interrupted, nullptr);
    case Wait::got:
    case Wait::silent:
      break;
  }
  run.window.show_sound_problem(run.kind, text_silent_board_hint);
  return abandon(run, UploadOutcome::board_silent, text_silent_board);
}

// The command, the ready reply, the counts and the start reply. Leftover input
// is cleared first so no earlier byte can pass for the ready reply. The first
// write that fails ends it: a count sent after a lost one would put the
// board's counts out of step.
Wait open_transfer(Run& run, std::uint8_t command, std::initializer_list<std::uint32_t> counts) {
  serial::flush_input();
  if (!serial::send_byte(command)) return failed_write();
  if (const Wait w = await_reply(ready_reply, run.bounds.reply, run.keep_alive); w != Wait::got)
    return w;
  for (const std::uint32_t n : counts)
    if (!send_block_count(static_cast<std::uint16_t>(n))) return failed_write();
  return await_reply(start_reply, run.bounds.start, run.keep_alive);
}

// The progress step is the sound's block count / 100: below 100 blocks every
// block moves the bar, above it every step-th block, so a long sound fills
// the bar near its end.
void advance_progress(Run& run, std::uint32_t step) {
  ++run.progress_counter;
  if (run.progress_counter >= step) {
    run.progress_counter = 0;
    run.window.set_progress(run.window.progress() + 1);
  }
}

enum class BlocksResult { done, read_failed, failed };

BlocksResult send_blocks(Run& run, const Sound& s, Wait& failure) {
  const std::uint32_t count = sound::sound_block_count(s.slot);
  const std::uint32_t step = count / 100;
  current_sound = &s;
  current_sound_blocks = count;
  current_sound_sent = 0;
  for (std::uint32_t block_number = 0; block_number < count; ++block_number) {
    current_sound_sent = block_number;
    if (!sound::read_sound_block(s.slot)) return BlocksResult::read_failed;
    bool written = false;
    const Wait w = exchange_block(sound::sound_block(s.slot), run.bounds, run.keep_alive, &written);
    if (w == Wait::stopped && written && run.observer) {
      // The stop came while the replies were awaited: the block went out
      // whole and the board takes it, so it is counted as sent, and a record
      // of the stopped upload matches what the board holds.
      ++run.sent;
      run.observer->block_acknowledged(s.display_name(), sound::sound_block(s.slot));
      run.observer->blocks_done(run.sent, run.total_blocks);
    }
    if (w != Wait::got) {
      failure = w;
      return BlocksResult::failed;
    }
    advance_progress(run, step);
    ++run.sent;
    if (run.observer) {
      run.observer->block_acknowledged(s.display_name(), sound::sound_block(s.slot));
      run.observer->blocks_done(run.sent, run.total_blocks);
    }
  }
  return BlocksResult::done;
}

// Sends one sound's blocks; on a failure ends the upload and says so.
bool sound_sent(Run& run, const Sound& s, UploadOutcome& failure) {
  Wait w = Wait::got;
  switch (send_blocks(run, s, w)) {
    case BlocksResult::done:
      return true;
    case BlocksResult::read_failed: {
      const std::string line = std::string(s.display_name()) + text_read_failed;
      failure = abandon(run, UploadOutcome::read_failed, line.c_str());
      return false;
    }
    case BlocksResult::failed:
      failure = abandon(run, w);
      return false;
  }
  return false;
}

// An upload needs the port the connect procedure left open; after a scan or a
// failed connect there is none, and waiting on it would only time out.
bool port_ready(WindowOps& window) {
  if (serial::port_is_open()) return true;
  window.add_log_line(text_no_port);
  return false;
}

// The end of an upload that the board finished: the last line, the bar back
// to 0, the files closed (closing one that is not open does nothing).
UploadOutcome finish(Run& run) {
  // The board has all of it: a close request from here on is no stop to ask
  // about ("Прервать запись?" after "Записано"), it waits for the end.
  current_run = nullptr;
  current_sound = nullptr;
  run.window.add_log_line(text_written);
  run.window.set_progress(0);
  sound::close_sound_file(Slot::first);
  sound::close_sound_file(Slot::second);
  return UploadOutcome::written;
}

}  // namespace

std::string_view lost_line_advice() {
  return text_lost_hint;
}

std::string_view stopped_upload_line() {
  return text_stopped;
}

bool upload_transfer_under_way() {
  return current_run != nullptr;
}

bool offer_to_stop_upload(WindowOps& window) {
  if (current_run == nullptr || serial::stop_requested()) return false;
  std::string question = text_stop_question;
  if (current_sound != nullptr) {
    const std::uint64_t total = current_sound_blocks;
    const std::uint64_t part = total == 0 ? 100 : current_sound_sent * 100 / total;
    // "из 321 блока", "из 770 блоков": the noun after "из" is genitive.
    const std::uint64_t last = total % 10, last_two = total % 100;
    const char* noun = last == 1 && last_two != 11 ? " блока" : " блоков";
    question += "\n" + std::string(current_sound->display_name()) + text_sent_of +
                std::to_string(current_sound_sent) + text_of + std::to_string(total) + noun + " (" +
                std::to_string(part) + " %)";
  }
  if (!window.ask_yes_no(question)) return false;
  // Asked while the box was up, the upload may have ended meanwhile.
  if (current_run == nullptr) return false;
  stop_from_window = true;
  serial::request_stop();
  return true;
}

std::vector<SoundCheck> check_upload(UploadKind kind, const std::filesystem::path& dir) {
  std::vector<SoundCheck> checks;
  const auto sounds = kind == UploadKind::messages ? std::vector<const Sound*>{&ppk1, &ppk2}
                                                   : std::vector<const Sound*>{&siren};
  for (const Sound* s : sounds) {
    SoundCheck c{
        s->display_name(), s->file_name(), sound::check_sound_file(dir, s->file_name()), {}};
    if (c.result.status == OpenStatus::missing) c.line = s->missing_line;
    if (c.result.status == OpenStatus::refused)
      c.line = sound::refusal_line(s->display_name(), c.result.info);
    checks.push_back(std::move(c));
  }
  return checks;
}

UploadOutcome upload_messages(WindowOps& window, const std::filesystem::path& dir,
                              const Bounds& bounds, UploadObserver* observer, Preparing how) {
  const WorkUnderWay work;
  window.show_sound_problem(UploadKind::messages, {});
  if (!port_ready(window)) return UploadOutcome::no_port;
  Run run{window, UploadKind::messages, bounds, observer, how};
  if (const OpenStatus s = open_sound(run, ppk1, dir); s != OpenStatus::opened)
    return not_opened(s);
  if (const OpenStatus s = open_sound(run, ppk2, dir); s != OpenStatus::opened) {
    sound::close_sound_file(Slot::first);
    return not_opened(s);
  }
  const std::uint32_t n1 = sound::sound_block_count(Slot::first);
  const std::uint32_t n2 = sound::sound_block_count(Slot::second);
  run.total_blocks = std::uint64_t{n1} + n2;
  // From here on a stop reaches the board: the question offers it.
  const UnderWay under_way(run);
  window.add_log_line(text_files_open);
  window.add_log_line(text_pair_connecting);

  if (const Wait w = open_transfer(run, message_pair_command, {n1, n2}); w != Wait::got)
    return abandon(run, w);
  window.add_log_line(text_pair_connected);

  UploadOutcome failure{};
  window.set_progress(0);
  window.add_log_line(text_writing_ppk1);
  if (!sound_sent(run, ppk1, failure)) return failure;
  window.add_log_line(text_ppk1_written);

  window.set_progress(0);
  window.add_log_line(text_writing_ppk2);
  if (!sound_sent(run, ppk2, failure)) return failure;
  return finish(run);
}

UploadOutcome upload_siren(WindowOps& window, const std::filesystem::path& dir,
                           const Bounds& bounds, UploadObserver* observer, Preparing how) {
  const WorkUnderWay work;
  window.show_sound_problem(UploadKind::siren, {});
  if (!port_ready(window)) return UploadOutcome::no_port;
  Run run{window, UploadKind::siren, bounds, observer, how};
  if (const OpenStatus s = open_sound(run, siren, dir); s != OpenStatus::opened)
    return not_opened(s);
  const std::uint32_t n = sound::sound_block_count(Slot::first);
  run.total_blocks = n;
  const UnderWay under_way(run);
  window.add_log_line(text_siren_connecting);

  if (const Wait w = open_transfer(run, siren_command, {n}); w != Wait::got) return abandon(run, w);
  window.add_log_line(text_siren_connected);

  UploadOutcome failure{};
  window.set_progress(0);
  window.add_log_line(text_writing_siren);
  if (!sound_sent(run, siren, failure)) return failure;
  return finish(run);
}

}  // namespace zapis::protocol
