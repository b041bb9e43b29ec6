// Any common sound into the board's format: PCM, 8-bit unsigned, mono,
// 32000 Hz, in whole 512-byte blocks, written as a canonical 44-byte-header
// WAV; for speech, prepared for the board's speakers on the way (voice.h).
// Portable; the decoders are libsndfile and libmpg123, the resampler
// libsoxr, the loudness meter libebur128.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sound/convert/level.h"
#include "sound/file_io.h"
#include "sound/sound_files.h"

namespace zapis::sound {

// Where the level goes by default: the highest sample at -1 dBFS leaves room
// for the 8-bit dither and for a player's own overshoot.
inline constexpr double target_peak_db = -1.0;
// A sound whose peak lies below this is taken for silence, or for a hum,
// and is not normalised: lifted to target_peak_db it would be noise.
inline constexpr double silence_threshold_db = -60.0;
// The rates a sound may have: below 1000 Hz a file holds no sound the board
// can play (and resampling it up would take ages), above 768000 Hz no
// recording device writes one.
inline constexpr int lowest_rate = 1000;
inline constexpr int highest_rate = 768000;
// Trimming drops lead-in and tail quieter than this, keeping a margin of it.
inline constexpr double trim_threshold_db = -50.0;
inline constexpr std::chrono::milliseconds trim_margin{50};

struct ConvertOptions {
  // The voice preparation (voice.h) in place of bringing the peak to
  // target_peak_db: the true peak of the samples written stays at or below
  // voice_ceiling_dbtp. gain_db and keep_level are not used with it.
  bool voice = false;
  // The gain in dB in place of bringing the peak to target_peak_db.
  std::optional<double> gain_db;
  // Leaves the level as it is (gain 0 dB); gain_db, when also set, wins.
  bool keep_level = false;
  // TPDF dither before the 8-bit rounding, except in digital silence
  // (silent_run exact zeros or more, left at 0x80); its generator always
  // starts from the same seed, so one input always gives the same file.
  bool dither = true;
  // Drops leading and trailing stretches quieter than trim_threshold_db (as
  // decoded, before the gain), keeping trim_margin of each. A sound with no
  // louder sample is kept whole.
  bool trim = false;
  // Where the first pass keeps its samples for the second (4 bytes a sample
  // at 32000 Hz, up to 128 MiB for the longest sound the board takes, in a
  // file no other program sees and that is never left behind); empty: the
  // output's folder, or failing that the system's temporary folder (TMPDIR).
  // Where neither takes the file, or it fills up, the second pass decodes
  // the input again.
  std::filesystem::path scratch_folder = {};
  // Asked between chunks; true ends the conversion as interrupted.
  std::function<bool()> stop_requested = {};
  // Told between chunks the fraction of the conversion done, 0 to 1, each
  // time it has moved on by a hundredth: never less than the time before,
  // over both passes when there are two (the first takes the first half).
  // A pass goes by the length the header declares, and by the bytes read of
  // the input where it declares none (a plain MP3). Told 1 once the new file
  // is in place; a conversion that fails stops short of it.
  std::function<void(double)> progress = {};
  // The file that must still be at `output` when the new one takes its
  // place (read before its copy became the input, for a conversion of a
  // file in place): where another has been put there meanwhile, it is left
  // as it is and the conversion ends as output_replaced. Unset: whatever is
  // at `output` is replaced.
  std::optional<file_io::Identity> replaces = {};
};

enum class ConvertError {
  none,
  input_missing,  // "Файл не найден: INPUT"
  input_unreadable,  // "Нет доступа к файлу: INPUT", or another reason it cannot be opened
                     // (a folder, held by another program, not a regular file)
  not_sound,  // "Не звуковой файл: INPUT (reason)": no decoder reads it
  unusable_rate,  // "<NAME>: частота 1 Гц, можно от 1000 до 768000 Гц", from the header
  read_failed,  // "Ошибка чтения файла: INPUT (reason)": decoding broke off midway
  no_audio,     // "Нет звука: INPUT": the file holds no sample
  silent,  // "<NAME>: звук почти беззвучный (пик -90,3 дБ); укажите --gain, ...",
           // normalising only
  too_long,               // the upload's own refusal line: more than 65535 blocks
  output_folder_missing,  // "Папка не найдена: DIR"
  output_folder_denied,   // "Нет доступа к папке: DIR"
  // "Не удалось записать файл: OUTPUT (reason)", "Это папка: OUTPUT", "Не обычный
  // файл: OUTPUT" (a device, a FIFO, a socket), "Слишком длинное имя файла: OUTPUT"
  write_failed,
  interrupted,  // "Преобразование прервано: OUTPUT не изменён"
  // "Файл заменён другим, пока шло преобразование: OUTPUT; новый файл оставлен
  // как есть", see ConvertOptions::replaces
  output_replaced,
  // "Несколько звуков подряд в одном файле Ogg: INPUT; сохраните их одним
  // звуком": the decoder would read the first of them only
  chained,
};

struct ConvertResult {
  ConvertError error = ConvertError::none;
  // On an error, one line for the operator (UTF-8), the reason in brackets
  // in Russian where it is a common one; empty on success.
  std::string line;
  std::string detail;  // the decoder's or the system's own reason as it gave it, when it did
  double seconds = 0;  // the sound's own length, without the padding of its last block
  // Whole 512-byte blocks of the data, the padding included; for too_long,
  // the count that was refused.
  std::uint64_t blocks = 0;
  double peak_db = 0;  // the highest sample after the gain, dBFS, before limiting; -inf: silence
  double gain_db = 0;  // the gain applied (for the voice preparation, before its compression)
  bool voice = false;  // made by the voice preparation
  // Loudness and true peak of the samples written, as the board plays them.
  Level level;
  std::uint64_t clipped = 0;  // samples the gain took past full scale, limited to it
  // Samples of the input (any channel) that were Inf or NaN, converted as 0.
  std::uint64_t non_finite = 0;
  // The input ends before the length its header declares: what was there
  // was converted, `seconds` long.
  bool cut_short = false;
};

// What a converted sound's result line adds after its figures, one note
// each, in the operators' words: the input cut short (with the length read)
// and the samples that were no numbers. Empty when there is nothing to say.
std::vector<std::string> result_notes(const ConvertResult& result);

// The figures of a converted sound, as every line that reports a conversion
// gives them after the sound's name: how long the board plays its blocks
// (the padding of the last one included, as `check` says it of the file),
// blocks, level, the gain of a plain conversion, the samples limited, and
// the notes:
//   "12,40 с, 775 блоков; -15,8 LUFS, пик -1,0 дБTP"
//   "2,00 с, 125 блоков; -3,0 LUFS, пик -0,8 дБTP (усиление +5,0 дБ); файл обрывается на 2,00 с"
std::string figures_text(const ConvertResult& result);

// Said after the sound's name: " (речь)" for the voice preparation, nothing
// for the plain one.
std::string_view preparation_mark(const ConvertResult& result);

// Whether convert_sound can read `input`: a sound file of any kind a decoder
// takes, whatever its name (an MP3 called PPK1.wav is one).
bool is_convertible(const std::filesystem::path& input);

// Why convert_sound cannot read `input` at all, as the failure of its first
// step says it ("Не звуковой файл: /home/op/notes.txt (формат не распознан)",
// "Файл не найден: ...", "Нет доступа к файлу: ..."); nothing when a decoder
// takes it. Reads no more than the decoders need to know the kind of sound.
std::optional<ConvertResult> unreadable_input(const std::filesystem::path& input);

// The ending the kind of sound in `input` goes by, whatever its name says:
// ".mp3" for an MP3 saved as PPK1.wav, ".wav", ".flac", ".ogg", ".opus",
// ".aiff", ".w64"; the file's own ending where its content is none of them
// or it cannot be read.
std::string content_ending(const std::filesystem::path& input);
// Whether a file an upload refused (as open_sound_file or check_sound_file
// found it) can be converted into one the board plays: refused for its
// format, not for its length, and read by a decoder. The one rule for every
// front end that offers the conversion.
bool refusal_convertible(const OpenResult& refused);

// Converts `input` into `output`. What the header says is judged before
// anything is decoded: a rate outside lowest_rate..highest_rate, no samples
// or a length past 65535 blocks at the board's rate are refused at once
// (the length only without options.trim, which may shorten it). Reads the
// input in chunks; when the level or the trim needs a first look at the
// whole sound, the second pass reads what the first kept (see
// scratch_folder), so the sound is decoded once. Memory stays the same
// whatever the sound's length. Non-finite samples become 0 before anything
// else sees them; a sound normalised must peak at silence_threshold_db or
// above. Channels are mixed to their mean, the rate
// brought to 32000 Hz (libsoxr, very high quality; not touched when already
// 32000), the level set as `options` say, and samples past full scale are
// limited, never wrapped. The voice preparation looks at the sound twice
// more (from the first pass's samples) and, should the 8-bit rounding lift
// the true peak over its ceiling, writes it again a little lower. The data is padded with silence
// (0x80) to whole blocks.
//
// The file is written beside `output` under a name of its own (0600 until
// it is put in place) and put in place of `output` only when complete: on
// any error there is no new file, and a file already at `output` is as it
// was. A symbolic link at `output` is written through: its target gets the
// sound. A device, a FIFO or a socket at `output` is refused untouched.
// `input` may be `output`.
ConvertResult convert_sound(const std::filesystem::path& input, const std::filesystem::path& output,
                            const ConvertOptions& options = {});

}  // namespace zapis::sound
