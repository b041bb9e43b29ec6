// Preparing the sounds the uploads send: a sound the board cannot play as it
// stands is converted on the operator's word (or, on the command line, on
// its switch) with the original kept beside it; a missing one can be picked;
// a file dropped on the window goes into the slot the operator chooses. Each
// reaches the operator only through the window operations, so both windows
// and the command line do exactly the same.
//
// Every conversion here uses its slot's options (slot_convert_options: the
// messages prepared as speech, the siren brought to its peak), sets the bar
// to 0 before it, moves it with the conversion's progress up to 100 and back
// to 0 after it, and keeps the window painting meanwhile (keep_alive). No
// procedure here sends anything to the board.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/sound_slots.h"
#include "protocol/window_ops.h"
#include "protocol/work_under_way.h"
#include "sound/convert/convert.h"
#include "sound/file_io.h"
#include "sound/sound_files.h"

namespace zapis::protocol {

// How a sound is converted for `slot`: the two messages with the voice
// preparation (they are speech, and must carry over a corridor's noise), the
// siren with its peak brought to -1 dBFS (it is a tone at full level
// already). Dithered, untrimmed.
sound::ConvertOptions slot_convert_options(SoundSlot slot);

// The endings of the files the conversion reads (".wav", ".mp3", ".flac",
// ...), lower case, for a file dialog's filter.
std::span<const std::string_view> convertible_extensions();

// How an upload treats a sound it cannot send as it stands.
enum class Preparing {
  none,     // refuses it, as an upload on its own does
  ask,      // the windows: asks before converting, offers to pick a missing one
  convert,  // zapis-cli upload --convert: converts without a question; a missing
            // sound stays missing
};

enum class Prepared {
  ready,     // the file under the slot's name is now one the board can play
  declined,  // the operator answered "Нет" or cancelled; no file was changed
  unusable,  // nothing the conversion can help with (too long for the board, no sound
             // it can read, a file it cannot open); no file was changed
  failed,    // the conversion (or copy) failed and logged its one line; no file was changed
};

// A sound found under the slot's name in `dir` that an upload refused:
// `found` is what open_sound_file gave (refused, for its format or for not
// being a WAV). When the conversion can read it, asks (Preparing::ask) with
// the question box: the file, what it is, what the board needs, the name the
// original will be kept under, and "Преобразовать в формат платы?". On "Да"
// (or at once for Preparing::convert) keeps the original unchanged beside it
// as "<ИМЯ> (исходный).<ext>" ("<ИМЯ> (исходный 2).<ext>" and on when that
// is taken), converts it in place and logs what was done, with the figures
// sound::figures_text gives:
//   "PPK1.WAV преобразован (речь): 12,40 с, 775 блоков; -15,8 LUFS, пик -1,0 дБTP"
//   "SIREN.WAV преобразован: 2,00 с, 125 блоков; -3,0 LUFS, пик -0,8 дБTP (усиление +8,0 дБ)"
//   "Исходный файл сохранён: SIREN (исходный).wav"
// A failing conversion logs its one line (as zapis-cli convert prints it),
// removes the kept copy and leaves the file as it was; so does one during
// which another file was put under the name ("Файл заменён другим, пока шло
// преобразование: ...; новый файл оставлен как есть"), which stays. With Preparing::none,
// or a sound the conversion cannot help, nothing is asked or changed and
// the refusal stands (shown beside the upload's button with
// show_sound_problem).
Prepared prepare_refused_sound(WindowOps& window, UploadKind kind, SoundSlot slot,
                               const std::filesystem::path& dir, const sound::OpenResult& found,
                               Preparing how);

// A copy of a sound kept before a conversion replaces it.
struct KeptOriginal {
  std::filesystem::path path;  // the copy; empty when none could be made
  // What the file was when it was copied: the conversion replaces only
  // that one (sound::ConvertOptions::replaces).
  std::optional<sound::file_io::Identity> original;
  // When no copy was made, the line that says so:
  // "Не удалось сохранить копию: /home/op/SIREN (исходный).wav (на диске нет места)"
  std::string failure;
};

// Keeps `file` unchanged beside itself as "<ИМЯ> (исходный).<ext>" ("<ИМЯ>
// (исходный 2).<ext>" and on when that is taken), <ext> being the ending of
// what the file holds (".mp3" for an MP3 saved as PPK1.wav). The copy is
// written under a hidden name and takes its own only when whole, never over
// a file, so a copy cut short is never left. Used wherever a conversion
// replaces its own input: the upload's preparation and zapis-cli convert.
KeptOriginal keep_original(const std::filesystem::path& file);

// A sound that is not in `dir` (`found` as open_sound_file gave it: missing).
// Shows beside the upload's button where it was looked for ("Файл не
// найден: /home/op/PPK1.wav") and, with Preparing::ask, lets the operator pick
// a sound in a file dialog opened in `dir`, filtering for the conversion's
// formats. The chosen file is converted into `dir` under the slot's name,
// or copied when the board can play it as it is, and left itself unchanged;
// the log says which ("PPK1.WAV преобразован (речь) из song.mp3: ...",
// "PPK1.WAV скопирован из ppk.wav: 12,30 с, 770 блоков"). Cancel gives declined and
// changes nothing. With another Preparing nothing is asked: unusable.
Prepared pick_missing_sound(WindowOps& window, UploadKind kind, SoundSlot slot,
                            const std::filesystem::path& dir, const sound::OpenResult& found,
                            Preparing how);

// "Выбрать файл…" in an upload button's menu: the file dialog that a missing
// sound opens (titled for the slot, in `dir`, for the conversion's formats),
// whether or not the slot has a sound. The chosen file goes into `dir` under
// the slot's name as pick_missing_sound puts it, converted or copied; a
// sound already there is kept beside it as "<ИМЯ> (прежний).<ext>", and
// choosing that very file changes nothing. Cancel gives declined and changes
// nothing.
Prepared choose_sound_file(WindowOps& window, UploadKind kind, SoundSlot slot,
                           const std::filesystem::path& dir);

// Every sound an upload of `kind` needs from `dir`, judged and prepared as
// the upload with `how` would prepare it, before a port is opened: for front
// ends that check all files first (the command line). True when each is now
// one the board can play; the lines of those that are not are logged.
bool prepare_upload_sounds(WindowOps& window, UploadKind kind, const std::filesystem::path& dir,
                           Preparing how);

enum class DropOutcome {
  taken,      // converted (or copied) into `dir` under the chosen slot's name
  dismissed,  // the operator closed the menu; nothing changed
  busy,       // a connect or an upload is running: refused with a log line, nothing changed
  refused,    // the conversion cannot read the file: refused with its line before any menu
  failed,     // the conversion or copy failed and logged its line; nothing changed
};

// The upload button a file was dropped on, with the captions the window
// shows, for the line that says which button to press next.
struct DropButton {
  UploadKind kind;
  std::string_view caption;          // the button's own: "Запись Siren.WAV"
  std::string_view connect_caption;  // the connect button's: "Подключить"
};

// A file dropped onto the window. A file the conversion cannot read is
// refused at once with the conversion's line ("Не звуковой файл: ...
// (формат не распознан)"). Otherwise asks which slot it is for with a small
// menu (choose_slot, the file's name over the items of sound_slots()), then
// puts it into `dir` under that slot's name: converted, or copied when the
// board can play it as it is. A file already there under that name is kept
// beside it as "<ИМЯ> (прежний).<ext>" (a number added when that is taken);
// a file dropped onto its own slot stays as it is. Logs a line for what was
// done. Refused while a connect or an upload runs (work_under_way).
//
// Dropped on an upload button (`button`), the file goes to that button's
// sounds: the siren's button takes it as SIREN with no menu, the pair's
// offers PPK1 and PPK2 only; a refusal is shown beside the button as well,
// and once the file is in place the log says which button sends it:
//   "Чтобы записать SIREN.WAV в плату, нажмите «Запись Siren.WAV»"
//   "Чтобы записать PPK1.WAV в плату, нажмите «Подключить», затем «Запись
//    PPK1.WAV и PPK2.WAV»" (no board connected yet).
DropOutcome take_dropped_sound(WindowOps& window, const std::filesystem::path& file,
                               const std::filesystem::path& dir,
                               const std::optional<DropButton>& button = std::nullopt);

// The second line of an upload button's tip: the state of the upload's files
// in `dir`, read now, with the level each will play at, and the folder.
//   "PPK1.wav: 12,3 с, 770 блоков, -15,8 LUFS, пик -1,0 дБTP; PPK2.wav: 8,0 с,
//    500 блоков, -16,1 LUFS, пик -1,0 дБTP; запись около 1 мин 48 с; папка
//    /home/op/Звуки"
//   "SIREN.wav: нет файла; папка /home/op/Звуки"
// Opens each file for reading only long enough to judge and measure it (a
// file measured before and unchanged since, by size and time, is not read
// again); touches neither sound slot nor the port.
std::string sounds_state_line(UploadKind kind, const std::filesystem::path& dir);

// The figures of a sound the board can play (`found` opened), as the tips
// give them, on the second line and under the sound's picture alike, with
// the level it plays at (a file measured before and unchanged since, by
// size and time, is not read again): "12,3 с, 770 блоков, -15,8 LUFS, пик
// -1,0 дБTP".
std::string sound_figures(const sound::OpenResult& found);

// One sound of an upload button's tip, read now.
struct TipSound {
  SoundSlot slot;
  sound::SoundPicture picture;  // what was found and, when it opened, its waveform
  // Under the picture, for a sound that opened: its name, its figures and
  // the time its upload alone takes,
  //   "PPK1.wav: 12,3 с, 770 блоков; запись около 24 с";
  // empty otherwise (the second line says why).
  std::string figures;
};

// The sounds an upload of `kind` sends from `dir`, in order, each with its
// picture `width` columns wide. Reads each file whole (33 MB at most, a few
// tens of milliseconds); touches neither sound slot nor the port.
std::vector<TipSound> tip_sounds(UploadKind kind, const std::filesystem::path& dir,
                                 std::size_t width);

}  // namespace zapis::protocol
