#include "protocol/prepare.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "base/numbers.h"
#include "base/reasons.h"
#include "base/utf8_path.h"
#include "protocol/wire.h"
#include "serial/channel.h"
#include "sound/convert/convert.h"
#include "sound/convert/decode.h"
#include "sound/convert/level.h"
#include "sound/file_io.h"

namespace zapis::protocol {
namespace {

namespace file_io = sound::file_io;

// What the decoders read: libsndfile (WAV, W64, AIFF, FLAC, Ogg Vorbis and
// Opus) and libmpg123 (MP3).
constexpr std::string_view extensions[] = {".wav",  ".mp3", ".flac", ".ogg",  ".oga",
                                           ".opus", ".aif", ".aiff", ".aifc", ".w64"};

// The question and what the log says was done.
constexpr const char* text_not_wav_needs = ", плата принимает WAV 8 бит, 1 кан., 32000 Гц";
constexpr const char* text_original_stays = "Исходный файл останется рядом: ";
constexpr const char* text_question = "Преобразовать в формат платы?";
constexpr const char* text_converted = " преобразован";
constexpr const char* text_from = " из ";
constexpr const char* text_copied = " скопирован";
constexpr const char* text_original_kept = "Исходный файл сохранён: ";
constexpr const char* text_previous_kept = "Прежний файл сохранён: ";
constexpr const char* text_already_there = ": этот файл уже на месте";
constexpr const char* text_keep_failed = "Не удалось сохранить копию: ";
constexpr const char* text_copy_failed = "Не удалось записать файл: ";
constexpr const char* text_replaced_copying = "Файл заменён другим, пока шло копирование: ";
constexpr const char* text_replaced_end = "; новый файл оставлен как есть";
constexpr const char* text_pick_title = "Выберите звук для ";
constexpr const char* text_drop_busy =
    "Идёт работа с платой: перетащите файл, когда она закончится";
// After a drop on an upload button: which button sends the sound.
constexpr const char* text_to_write = "Чтобы записать ";
constexpr const char* text_press = " в плату, нажмите ";
constexpr const char* text_then = ", затем ";
constexpr const char* text_mark_original = "исходный";
constexpr const char* text_mark_previous = "прежний";
// The tips.
constexpr const char* text_seconds = " с";
constexpr const char* text_minutes = " мин ";
constexpr const char* text_upload_about = "запись около ";
constexpr const char* text_folder = "папка ";
constexpr const char* text_no_file = "нет файла";
constexpr const char* text_no_access = "нет доступа";
constexpr const char* text_busy_file = "занят другой программой";
constexpr const char* text_is_folder = "это папка";
constexpr const char* text_name_too_long = "слишком длинное имя";
constexpr const char* text_cannot_open = "не открывается";

// What a decoder finds in a sound before it is converted: for the question.
struct Found {
  bool mp3 = false;  // read by libmpg123, not libsndfile
  int rate = 0;
  int channels = 0;
  std::uint64_t frames = 0;
};

// Opens `path` with each decoder in turn and learns its length, decoding it
// through when its header states none (MP3), the window kept painting.
std::optional<Found> probe(const std::filesystem::path& path, WindowOps& window) {
  for (const bool mp3 : {false, true}) {
    const file_io::Opened opened = file_io::open_for_reading(path);
    if (opened.file == file_io::no_file) return std::nullopt;
    std::optional<Found> found;
    {
      const sound::OpenedDecoder d =
          mp3 ? sound::open_mpg123_decoder(opened.file) : sound::open_sndfile_decoder(opened.file);
      if (d.decoder != nullptr && d.decoder->channels() > 0 && d.decoder->sample_rate() > 0) {
        found = Found{mp3, d.decoder->sample_rate(), d.decoder->channels(), 0};
        if (const auto frames = d.decoder->frames()) {
          found->frames = *frames;
        } else {
          std::vector<float> chunk(static_cast<std::size_t>(found->channels) * 4096);
          for (std::size_t n; (n = d.decoder->read(chunk)) > 0;) {
            found->frames += n;
            window.keep_alive();
          }
        }
      }
    }
    file_io::close(opened.file);
    if (found) return found;
  }
  return std::nullopt;
}

// "10 мин 00 с", "2,00 с": a sound's length.
std::string length_text(double seconds) {
  if (seconds < 60) return decimal(seconds, 2) + text_seconds;
  const auto total = static_cast<long long>(std::llround(seconds));
  const long long rest = total % 60;
  return std::to_string(total / 60) + text_minutes + (rest < 10 ? "0" : "") + std::to_string(rest) +
         text_seconds;
}

// "около 28 мин", "около 4 с": how long an upload takes, as roughly as it
// can be told.
std::string roughly(std::chrono::duration<double> d) {
  const auto total = static_cast<long long>(std::llround(d.count()));
  if (total < 60) return std::to_string(total) + text_seconds;
  return std::to_string(static_cast<long long>(std::llround(d.count() / 60))) + " мин";
}

// What a sound is, "44100 Гц, 2 кан.", after `kind` where one is given:
// "MP3, 44100 Гц, 2 кан.".
std::string format_text(const Found& f, const std::string& kind = {}) {
  return (kind.empty() ? "" : kind + ", ") + std::to_string(f.rate) + " Гц, " +
         std::to_string(f.channels) + " кан.";
}

// The kind of sound `file` holds as its name goes ("MP3", "FLAC"), whatever
// the file's own name; empty where that is a WAV or is not known.
std::string kind_of(const std::filesystem::path& file) {
  std::string ending = sound::content_ending(file);
  if (ending.size() < 2 || ending == ".wav") return {};
  std::string kind;
  for (const char c : ending.substr(1))
    kind += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return kind;
}

// The question's line on how long the sound is and what its upload will
// take: "10 мин 00 с, 37500 блоков, запись около 28 мин".
std::string length_line(const Found& f) {
  const double seconds = static_cast<double>(f.frames) / f.rate;
  const auto samples = static_cast<std::uint64_t>(std::llround(seconds * sound::board_rate));
  const std::uint64_t blocks = (samples + sound::block_size - 1) / sound::block_size;
  return length_text(seconds) + ", " + blocks_text(blocks) + ", " + text_upload_about +
         roughly(upload_time({static_cast<std::uint32_t>(std::min<std::uint64_t>(blocks, 65535))}));
}

// "PPK1 (исходный).wav", then "PPK1 (исходный 2).wav" and on: the first name
// beside `file` that no file has, with the ending of what the file holds (an
// MP3 saved as PPK1.wav is kept as "PPK1 (исходный).mp3", which a player
// then opens as what it is).
std::filesystem::path free_name(const std::filesystem::path& file, std::string_view mark) {
  const std::string ext = sound::content_ending(file);
  for (int n = 1;; ++n) {
    std::string added = " (" + std::string(mark);
    if (n > 1) added += " " + std::to_string(n);
    added += ")" + ext;
    auto candidate = file.parent_path() / file.stem();
    candidate += utf8_path(added);
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, ec))) return candidate;
  }
}

std::string reason_of(int os_code) {
  return russian_reason(file_io::os_text(os_code));
}

// Copies every byte of the open `in` into `temp`; 0, or the system's error
// code with `temp` closed and gone.
int copy_bytes(file_io::Handle in, const file_io::Created& temp) {
  std::vector<std::uint8_t> buffer(64 * 1024);
  int error = 0;
  for (std::size_t n; error == 0 && (n = file_io::read(in, buffer)) > 0;)
    error = file_io::write(temp.file, std::span(buffer.data(), n));
  if (error != 0) {
    file_io::close(temp.file);
    file_io::remove(temp.path);
  }
  return error;
}

// Copies `file` beside itself under a free name marked `mark`, never over an
// existing file. The bytes go into a hidden file of the sound layer's first,
// which takes the name only when whole: a copy cut short (a full disk, a
// program killed) is never left under a name a player opens.
KeptOriginal keep_copy_of(const std::filesystem::path& file, std::string_view mark) {
  KeptOriginal k;
  const file_io::Opened in = file_io::open_for_reading(file);
  if (in.file == file_io::no_file) {
    k.failure = text_keep_failed + utf8(file) +
                (in.os_code != 0 ? " (" + reason_of(in.os_code) + ")" : std::string());
    return k;
  }
  k.original = file_io::identity_of(in.file);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto name = free_name(file, mark);
    // A second attempt reads the file again from its start.
    if (!file_io::seek(in.file, 0)) break;
    const file_io::Created temp = file_io::create_beside(name);
    if (temp.file == file_io::no_file && temp.os_code == 0) break;
    int e = temp.file == file_io::no_file ? temp.os_code : 0;
    if (e == 0) e = copy_bytes(in.file, temp);
    if (e == 0) {
      e = file_io::commit_new(temp.file, temp.path, name);
      if (e != 0) file_io::remove(temp.path);
    }
    // Taken since free_name looked: the next name.
    if (e == file_io::name_taken) continue;
    file_io::close(in.file);
    if (e == 0) {
      k.path = name;
    } else {
      k.failure = text_keep_failed + utf8(name) + " (" + reason_of(e) + ")";
    }
    return k;
  }
  file_io::close(in.file);
  k.failure = text_keep_failed + utf8(file);
  return k;
}

// keep_copy_of, its failure logged.
std::optional<KeptOriginal> keep_copy(WindowOps& window, const std::filesystem::path& file,
                                      std::string_view mark) {
  KeptOriginal k = keep_copy_of(file, mark);
  if (k.path.empty()) {
    window.add_log_line(k.failure);
    return std::nullopt;
  }
  return k;
}

// "PPK1.WAV преобразован (речь) из song.mp3: 12,40 с, ..."; `from` is empty
// or " из song.mp3".
std::string converted_line(const SlotNames& names, const sound::ConvertResult& c,
                           const std::string& from) {
  return std::string(names.display_name) + text_converted +
         std::string(sound::preparation_mark(c)) + from + ": " + sound::figures_text(c);
}

// Converts with the slot's options, keeping the window painted and the bar
// moving with the conversion's progress.
sound::ConvertResult convert_shown(WindowOps& window, SoundSlot slot,
                                   const std::filesystem::path& input,
                                   const std::filesystem::path& output,
                                   const std::optional<file_io::Identity>& replaces) {
  sound::ConvertOptions options = slot_convert_options(slot);
  options.replaces = replaces;
  options.stop_requested = [&window] {
    window.keep_alive();
    return false;
  };
  options.progress = [&window](double done) { window.set_progress(static_cast<int>(done * 100)); };
  window.set_progress(0);
  const sound::ConvertResult r = sound::convert_sound(input, output, options);
  window.set_progress(0);
  return r;
}

// Copies every byte of `source` into `temp`, a new file made beside
// `target`, and puts it in place of `target`. 0 when done; otherwise the
// system's error code, with `temp` gone and `target` unchanged.
int copy_into(const std::filesystem::path& source, const std::filesystem::path& target,
              const file_io::Created& temp, const std::optional<file_io::Identity>& replaces) {
  // A failure the system gave no code for still reads as one.
  constexpr int unknown = -1;
  if (temp.file == file_io::no_file) return temp.os_code != 0 ? temp.os_code : unknown;
  const file_io::Opened in = file_io::open_for_reading(source);
  if (in.file == file_io::no_file) {
    file_io::close(temp.file);
    file_io::remove(temp.path);
    return in.os_code != 0 ? in.os_code : unknown;
  }
  int error = copy_bytes(in.file, temp);
  file_io::close(in.file);
  if (error != 0) return error;
  error = file_io::commit(temp.file, temp.path, target, replaces);
  if (error != 0) file_io::remove(temp.path);
  return error;
}

// Puts `source` (left unchanged) into `target` as a sound the board can play:
// copied when it is one already, converted otherwise. A file at `target` is
// kept first under `mark`. Logs what was done.
bool put_sound(WindowOps& window, const SlotNames& names, const std::filesystem::path& source,
               const std::filesystem::path& target, std::string_view mark, const char* kept_text) {
  std::error_code ec;
  std::optional<KeptOriginal> kept;
  // The file kept is the one replaced: where another takes its place
  // meanwhile, that one is left as it is.
  std::optional<file_io::Identity> replaces;
  if (std::filesystem::exists(target, ec)) {
    kept = keep_copy(window, target, mark);
    if (!kept) return false;
    replaces = kept->original;
  }
  const auto drop_kept = [&] {
    if (kept) file_io::remove(kept->path);
  };
  const std::string from = text_from + utf8(source.filename());
  const sound::OpenResult judged =
      sound::check_sound_file(source.parent_path(), utf8(source.filename()));
  if (judged.status == sound::OpenStatus::opened) {
    // Already in the board's format: its bytes go as they are, through a
    // new file put in place in one step, so a failed copy leaves the old one.
    // Written through the sound files' own layer: MinGW's copy_file refuses
    // to overwrite the new, empty file ("File exists").
    const file_io::Created temp = file_io::create_beside(target);
    const int error = copy_into(source, target, temp, replaces);
    if (error != 0) {
      drop_kept();
      window.add_log_line(error == file_io::replaced_meanwhile
                              ? text_replaced_copying + utf8(target) + text_replaced_end
                              : text_copy_failed + utf8(target) + " (" + reason_of(error) + ")");
      return false;
    }
    window.add_log_line(std::string(names.display_name) + text_copied + from + ": " +
                        decimal(sound::playing_seconds(judged.info.blocks), 2) + text_seconds +
                        ", " + blocks_text(judged.info.blocks));
  } else {
    const sound::ConvertResult c = convert_shown(window, names.slot, source, target, replaces);
    if (c.error != sound::ConvertError::none) {
      drop_kept();
      window.add_log_line(c.line);
      return false;
    }
    window.add_log_line(converted_line(names, c, from));
  }
  if (kept) window.add_log_line(kept_text + utf8(kept->path.filename()));
  return true;
}

// The file an upload or a drop writes for a slot: the one found under the
// slot's name (its letter case as it is), or the slot's name in `dir`.
std::filesystem::path slot_file(const SlotNames& names, const std::filesystem::path& dir) {
  const sound::OpenResult r = sound::check_sound_file(dir, names.file_name);
  if (r.status != sound::OpenStatus::missing || r.problem != sound::FileProblem::not_found)
    return r.path;
  return dir / utf8_path(std::string(names.file_name));
}

std::string problem_text(const sound::OpenResult& r) {
  switch (r.problem) {
    case sound::FileProblem::not_found:
      return text_no_file;
    case sound::FileProblem::no_access:
      return text_no_access;
    case sound::FileProblem::busy:
      return text_busy_file;
    case sound::FileProblem::is_folder:
      return text_is_folder;
    case sound::FileProblem::name_too_long:
      return text_name_too_long;
    case sound::FileProblem::none:
    case sound::FileProblem::not_regular:
    case sound::FileProblem::other:
      break;
  }
  return text_cannot_open;
}

// The level of a board file, measured once for each state of it: a tip is
// shown often, and reading the longest sound (33 MB) each time would hold
// the window up.
std::optional<sound::Level> measured_level(const std::filesystem::path& file) {
  struct Known {
    std::filesystem::path path;
    std::uintmax_t size = 0;
    std::filesystem::file_time_type time;
    std::optional<sound::Level> level;
  };
  static std::vector<Known> known;
  std::error_code ec;
  const auto path = absolute_of(file);
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return std::nullopt;
  const auto time = std::filesystem::last_write_time(path, ec);
  if (ec) return std::nullopt;
  for (const Known& k : known)
    if (k.path == path && k.size == size && k.time == time) return k.level;
  std::erase_if(known, [&](const Known& k) { return k.path == path; });
  known.push_back({path, size, time, sound::board_file_level(path)});
  return known.back().level;
}

}  // namespace

KeptOriginal keep_original(const std::filesystem::path& file) {
  return keep_copy_of(file, text_mark_original);
}

sound::ConvertOptions slot_convert_options(SoundSlot slot) {
  sound::ConvertOptions options;
  options.voice = slot != SoundSlot::siren;
  return options;
}

std::span<const std::string_view> convertible_extensions() {
  return extensions;
}

Prepared prepare_refused_sound(WindowOps& window, UploadKind kind, SoundSlot slot,
                               const std::filesystem::path& dir, const sound::OpenResult& found,
                               Preparing how) {
  (void)dir;
  const SlotNames& names = names_of(slot);
  const std::string refusal = sound::refusal_line(names.display_name, found.info);
  const auto file = absolute_of(found.path);
  // The refusal and the file on a line of its own: the refusal has its colon.
  const std::string problem = refusal + "\n" + utf8(file);
  if (how == Preparing::none || !sound::refusal_convertible(found)) {
    window.show_sound_problem(kind, problem);
    return Prepared::unusable;
  }
  if (how == Preparing::ask) {
    // The box names the file as its path above does, not as the slot is
    // called; a sound that is no WAV is told for what it is.
    const std::string name = utf8(file.filename());
    const std::optional<Found> f = probe(file, window);
    std::string question = utf8(file) + "\n";
    if (found.info.verdict == sound::Verdict::not_wav) {
      const std::string sort = f ? kind_of(file) : std::string();
      question += name + ": это " + (sort.empty() ? "не WAV-файл" : format_text(*f, sort)) +
                  text_not_wav_needs;
      if (f) question += "\n" + (sort.empty() ? format_text(*f) + "; " : "") + length_line(*f);
    } else {
      question += sound::refusal_line(name, found.info);
      if (f) question += "\n" + format_text(*f) + "; " + length_line(*f);
    }
    question += std::string("\n") + text_original_stays +
                utf8(free_name(file, text_mark_original).filename()) + "\n" + text_question;
    if (!window.ask_yes_no(question)) {
      window.show_sound_problem(kind, problem);
      return Prepared::declined;
    }
  }
  const std::optional<KeptOriginal> kept = keep_copy(window, file, text_mark_original);
  if (!kept) return Prepared::failed;
  // The copy is what is converted; the file itself must still be the one
  // copied when the new one takes its name. One put there meanwhile is
  // someone's new sound: it stays, and nothing of this conversion is kept.
  const sound::ConvertResult c = convert_shown(window, slot, kept->path, file, kept->original);
  if (c.error != sound::ConvertError::none) {
    file_io::remove(kept->path);
    window.add_log_line(c.line);
    window.show_sound_problem(kind, c.line);
    return Prepared::failed;
  }
  window.add_log_line(converted_line(names, c, {}));
  window.add_log_line(text_original_kept + utf8(kept->path.filename()));
  return Prepared::ready;
}

Prepared pick_missing_sound(WindowOps& window, UploadKind kind, SoundSlot slot,
                            const std::filesystem::path& dir, const sound::OpenResult& found,
                            Preparing how) {
  const SlotNames& names = names_of(slot);
  const auto where = absolute_of(found.path);
  window.show_sound_problem(kind, sound::describe(found.problem, utf8(where)));
  // Only a sound that is not there can be replaced: one held by another
  // program, or that may not be read, is still someone's file.
  if (how != Preparing::ask || found.problem != sound::FileProblem::not_found)
    return Prepared::unusable;
  const std::filesystem::path chosen = window.pick_sound_file(
      text_pick_title + std::string(names.display_name), absolute_of(dir), extensions);
  if (chosen.empty()) return Prepared::declined;
  if (!put_sound(window, names, chosen, dir / utf8_path(std::string(names.file_name)),
                 text_mark_previous, text_previous_kept))
    return Prepared::failed;
  window.show_sound_problem(kind, {});
  return Prepared::ready;
}

Prepared choose_sound_file(WindowOps& window, UploadKind kind, SoundSlot slot,
                           const std::filesystem::path& dir) {
  const WorkUnderWay work;
  const SlotNames& names = names_of(slot);
  const std::filesystem::path chosen = window.pick_sound_file(
      text_pick_title + std::string(names.display_name), absolute_of(dir), extensions);
  if (chosen.empty()) return Prepared::declined;
  const std::filesystem::path target = slot_file(names, dir);
  std::error_code ec;
  if (std::filesystem::equivalent(chosen, target, ec)) {
    window.add_log_line(std::string(names.display_name) + text_already_there);
    return Prepared::ready;
  }
  if (!put_sound(window, names, chosen, target, text_mark_previous, text_previous_kept))
    return Prepared::failed;
  window.show_sound_problem(kind, {});
  return Prepared::ready;
}

bool prepare_upload_sounds(WindowOps& window, UploadKind kind, const std::filesystem::path& dir,
                           Preparing how) {
  bool all = true;
  for (const SlotNames& names : slots_of(kind)) {
    sound::OpenResult r = sound::check_sound_file(dir, names.file_name);
    if (r.status == sound::OpenStatus::missing &&
        pick_missing_sound(window, kind, names.slot, dir, r, how) == Prepared::ready)
      r = sound::check_sound_file(dir, names.file_name);
    if (r.status == sound::OpenStatus::refused &&
        prepare_refused_sound(window, kind, names.slot, dir, r, how) == Prepared::ready)
      r = sound::check_sound_file(dir, names.file_name);
    all = all && r.status == sound::OpenStatus::opened;
  }
  return all;
}

DropOutcome take_dropped_sound(WindowOps& window, const std::filesystem::path& file,
                               const std::filesystem::path& dir,
                               const std::optional<DropButton>& button) {
  if (work_under_way()) {
    window.add_log_line(text_drop_busy);
    return DropOutcome::busy;
  }
  const WorkUnderWay work;
  // Told now, not after the operator has chosen a slot for it.
  if (const std::optional<sound::ConvertResult> unreadable = sound::unreadable_input(file)) {
    window.add_log_line(unreadable->line);
    if (button) window.show_sound_problem(button->kind, unreadable->line);
    return DropOutcome::refused;
  }
  std::vector<const SlotNames*> offered;
  if (button) {
    for (const SlotNames& s : slots_of(button->kind)) offered.push_back(&s);
  } else {
    for (const SlotNames& s : sound_slots()) offered.push_back(&s);
  }
  // One slot needs no menu.
  std::size_t chosen = 0;
  if (offered.size() > 1) {
    std::vector<std::string_view> items;
    for (const SlotNames* s : offered) items.push_back(s->menu_item);
    const int answer = window.choose_slot(utf8(file.filename()), items);
    if (answer < 0 || static_cast<std::size_t>(answer) >= items.size())
      return DropOutcome::dismissed;
    chosen = static_cast<std::size_t>(answer);
  }
  const SlotNames& names = *offered[chosen];
  const std::filesystem::path target = slot_file(names, dir);
  std::error_code ec;
  if (std::filesystem::equivalent(file, target, ec)) {
    window.add_log_line(std::string(names.display_name) + text_already_there);
  } else if (!put_sound(window, names, file, target, text_mark_previous, text_previous_kept)) {
    return DropOutcome::failed;
  }
  if (button) {
    window.show_sound_problem(button->kind, {});
    std::string next = text_to_write + std::string(names.display_name) + text_press;
    if (!serial::port_is_open())
      next += "«" + std::string(button->connect_caption) + "»" + text_then;
    window.add_log_line(next + "«" + std::string(button->caption) + "»");
  }
  return DropOutcome::taken;
}

std::string sound_figures(const sound::OpenResult& found) {
  std::string s = decimal(sound::playing_seconds(found.info.blocks), 1) + text_seconds + ", " +
                  blocks_text(found.info.blocks);
  if (const auto level = measured_level(found.path)) s += ", " + sound::level_text(*level);
  return s;
}

std::string sounds_state_line(UploadKind kind, const std::filesystem::path& dir) {
  std::string line;
  std::vector<std::uint32_t> counts;
  bool all = true;
  for (const SlotNames& names : slots_of(kind)) {
    const sound::OpenResult r = sound::check_sound_file(dir, names.file_name);
    if (!line.empty()) line += "; ";
    switch (r.status) {
      case sound::OpenStatus::opened:
        line += std::string(names.file_name) + ": " + sound_figures(r);
        counts.push_back(static_cast<std::uint32_t>(r.info.blocks));
        break;
      case sound::OpenStatus::missing:
        line += std::string(names.file_name) + ": " + problem_text(r);
        all = false;
        break;
      case sound::OpenStatus::refused:
        line += sound::refusal_line(names.file_name, r.info);
        all = false;
        break;
    }
  }
  if (all) {
    const auto time =
        counts.size() == 2 ? upload_time({counts[0], counts[1]}) : upload_time({counts.at(0)});
    line += std::string("; ") + text_upload_about + duration_text(time);
  }
  return line + "; " + text_folder + utf8(absolute_of(dir));
}

std::vector<TipSound> tip_sounds(UploadKind kind, const std::filesystem::path& dir,
                                 std::size_t width) {
  std::vector<TipSound> sounds;
  for (const SlotNames& names : slots_of(kind)) {
    TipSound s{names.slot, sound::read_sound_picture(dir, names.file_name, width), {}};
    if (s.picture.found.status == sound::OpenStatus::opened) {
      const auto blocks = static_cast<std::uint32_t>(s.picture.found.info.blocks);
      s.figures = std::string(names.file_name) + ": " + sound_figures(s.picture.found) + "; " +
                  text_upload_about + duration_text(upload_time({blocks}));
    }
    sounds.push_back(std::move(s));
  }
  return sounds;
}

}  // namespace zapis::protocol
