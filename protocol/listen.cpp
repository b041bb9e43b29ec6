/*
 * Gathers a sound's samples in board format so it can be played before an upload.
 * sound::check_sound_file judges the file first. A file already in board format is read block by
 * block; a refused file that can be converted is converted into a temporary folder and read back
 * from there. Each failure returns empty samples with a line saying why. upload_sounds_to_play
 * does this for every slot of an upload kind, logs each sound's length, and joins their samples in
 * slot order.
 */
#include "protocol/listen.h"

#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "base/numbers.h"
#include "base/utf8_path.h"
#include "sound/convert/convert.h"
#include "sound/file_io.h"
#include "sound/sound_files.h"
#include "sound/wav.h"

namespace zapis::protocol {
namespace {

namespace file_io = sound::file_io;

constexpr const char* text_listening = "Прослушивание ";
constexpr const char* text_as_converted = " (как после преобразования)";
constexpr const char* text_seconds = " с";
constexpr const char* text_read_failed = "Ошибка чтения файла: ";
constexpr const char* text_no_temp = "Нет временной папки для преобразования: ";
constexpr const char* text_stopped = "Прослушивание прервано";

// The sample data of a board file, its whole blocks as the upload reads
// them; nullopt when a read fell short.
std::optional<std::vector<std::uint8_t>> board_samples(const std::filesystem::path& path) {
  // no_file means the file could not be opened, so there is nothing to close.
  const file_io::Opened opened = file_io::open_for_reading(path);
  if (opened.file == file_io::no_file) return std::nullopt;
  sound::FileSource source(opened.file);
  const sound::WavInfo info = sound::inspect_wav(source);
  std::vector<std::uint8_t> samples;
  if (info.verdict == sound::Verdict::ok) {
    // The read is tried only for a file inspect_wav accepted. A short read empties the buffer, and
    // the size check below turns that into nullopt, so a partial sound is never returned. A file
    // of zero blocks yields an empty vector, not nullopt.
    samples.resize(info.blocks * sound::block_size);
    if (source.read(samples) != samples.size()) samples.clear();
  }
  file_io::close(opened.file);
  if (info.verdict != sound::Verdict::ok || samples.size() != info.blocks * sound::block_size)
    return std::nullopt;
  return samples;
}

// A folder of this run's own in the system's temporary folder, gone with
// whatever is in it when this goes.
class TempFolder {
 public:
  TempFolder() {
    std::error_code ec;
    const auto base = std::filesystem::temp_directory_path(ec);
    if (ec) return;
    std::random_device random;
    // Up to 100 random names are tried. Any error other than the name being taken gives up at
    // once, and path_ stays empty, which the caller reads as no folder.
    for (int attempt = 0; attempt < 100; ++attempt) {
      const auto candidate = base / ("zapis-play-" + std::to_string(random()));
      // create_directory is false for one that is there already: another run's.
      if (std::filesystem::create_directory(candidate, ec)) {
        path_ = candidate;
        return;
      }
      if (ec) return;
    }
  }
  // The error from remove_all is ignored, so the destructor cannot throw.
  ~TempFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

SamplesToPlay converted_samples(const std::filesystem::path& file, SoundSlot slot,
                                const ListenHooks& hooks) {
  const TempFolder temp;
  if (temp.path().empty()) {
    std::error_code ec;
    // The message names the system's temporary folder, asked for again because TempFolder keeps
    // only its own path.
    return {{}, false, text_no_temp + utf8(std::filesystem::temp_directory_path(ec))};
  }
  sound::ConvertOptions options = slot_convert_options(slot);
  options.scratch_folder = temp.path();
  // Each hook replaces the slot's default only when it is set.
  if (hooks.stop_requested) options.stop_requested = hooks.stop_requested;
  if (hooks.progress) options.progress = hooks.progress;
  // The converted file gets the slot's own file name inside the temporary folder. Its samples are
  // read into memory before the folder is removed on return.
  const auto output = temp.path() / utf8_path(std::string(names_of(slot).file_name));
  const sound::ConvertResult c = sound::convert_sound(file, output, options);
  if (c.error == sound::ConvertError::interrupted) return {{}, false, text_stopped};
  if (c.error != sound::ConvertError::none) return {{}, false, c.line};
  auto samples = board_samples(output);
  if (!samples) return {{}, false, text_read_failed + utf8(output)};
  return {std::move(*samples), true, {}};
}

SamplesToPlay from_found(const sound::OpenResult& found, SoundSlot slot, const ListenHooks& hooks) {
  const std::string display(names_of(slot).display_name);
  const auto file = absolute_of(found.path);
  switch (found.status) {
    case sound::OpenStatus::missing:
      return {{}, false, sound::describe(found.problem, utf8(file))};
    case sound::OpenStatus::refused:
      // Only a refusal other than too_long, of a file that sound::is_convertible accepts, goes to
      // conversion. A file refused as too long gets its refusal line.
      if (found.info.verdict != sound::Verdict::too_long && sound::is_convertible(file))
        return converted_samples(file, slot, hooks);
      return {{}, false, sound::refusal_line(display, found.info) + ": " + utf8(file)};
    case sound::OpenStatus::opened:
      break;
  }
  // An opened file with no whole blocks has nothing to play, so it is reported instead of read.
  if (found.info.blocks == 0) return {{}, false, sound::no_blocks_line(display)};
  auto samples = board_samples(found.path);
  if (!samples) return {{}, false, text_read_failed + utf8(file)};
  return {std::move(*samples), false, {}};
}

}  // namespace

SamplesToPlay samples_to_play(const std::filesystem::path& file, SoundSlot slot,
                              const ListenHooks& hooks) {
  // A bare file name is looked up in the working folder.
  const auto dir = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
  return from_found(sound::check_sound_file(dir, utf8(file.filename())), slot, hooks);
}

SamplesToPlay slot_samples_to_play(SoundSlot slot, const std::filesystem::path& dir,
                                   const ListenHooks& hooks) {
  return from_found(sound::check_sound_file(dir, names_of(slot).file_name), slot, hooks);
}

std::vector<std::uint8_t> upload_sounds_to_play(WindowOps& window, UploadKind kind,
                                                const std::filesystem::path& dir) {
  // The stop hook calls keep_alive and always answers false, so a conversion started here runs to
  // its end.
  const ListenHooks hooks{
      [&window] {
        window.keep_alive();
        return false;
      },
      [&window](double done) { window.set_progress(static_cast<int>(done * 100)); }};
  std::vector<std::uint8_t> all;
  // Any kind other than messages plays the siren slot alone.
  const auto slots = kind == UploadKind::messages ? std::vector{SoundSlot::ppk1, SoundSlot::ppk2}
                                                  : std::vector{SoundSlot::siren};
  window.show_sound_problem(kind, {});
  for (const SoundSlot slot : slots) {
    SamplesToPlay s = slot_samples_to_play(slot, dir, hooks);
    // A conversion leaves the progress bar where it stopped, so it is set back to 0.
    if (s.converted) window.set_progress(0);
    // A failing slot is logged and shown, and the remaining slots still play.
    if (s.samples.empty()) {
      window.add_log_line(s.line);
      window.show_sound_problem(kind, s.line);
      continue;
    }
    // Each sample is one byte, so the length in seconds is the byte count over board_rate, printed
    // with two decimals. For example, twice board_rate bytes shows as ": 2.00 с".
    const double seconds = static_cast<double>(s.samples.size()) / sound::board_rate;
    window.add_log_line(text_listening + std::string(names_of(slot).display_name) +
                        (s.converted ? text_as_converted : "") + ": " + decimal(seconds, 2) +
                        text_seconds);
    all.insert(all.end(), s.samples.begin(), s.samples.end());
  }
  return all;
}

}  // namespace zapis::protocol
