// Any common sound into the board's format: PCM, 8-bit unsigned, mono,
// 32000 Hz, in whole 512-byte blocks, written as a canonical 44-byte-header
// WAV. Portable; the decoders are libsndfile and libmpg123, the resampler
// libsoxr.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace zapis::sound {

// Where the level goes by default: the highest sample at -1 dBFS leaves room
// for the 8-bit dither and for a player's own overshoot.
inline constexpr double target_peak_db = -1.0;
// Trimming drops lead-in and tail quieter than this, keeping a margin of it.
inline constexpr double trim_threshold_db = -50.0;
inline constexpr std::chrono::milliseconds trim_margin{50};

struct ConvertOptions {
  // The gain in dB in place of bringing the peak to target_peak_db.
  std::optional<double> gain_db;
  // Leaves the level as it is (gain 0 dB); gain_db, when also set, wins.
  bool keep_level = false;
  // TPDF dither before the 8-bit rounding; its generator always starts from
  // the same seed, so one input always gives the same file.
  bool dither = true;
  // Drops leading and trailing stretches quieter than trim_threshold_db (as
  // decoded, before the gain), keeping trim_margin of each. A sound with no
  // louder sample is kept whole.
  bool trim = false;
  // Where the first pass keeps its samples for the second (4 bytes a sample
  // at 32000 Hz, at most 32 MiB, removed at the end); empty: the system's
  // temporary folder. For a longer sound, or where no file can be made there,
  // the second pass decodes the input again.
  std::filesystem::path scratch_folder = {};
  // Asked between chunks; true ends the conversion as interrupted.
  std::function<bool()> stop_requested = {};
};

enum class ConvertError {
  none,
  input_missing,  // "Файл не найден: INPUT"
  input_unreadable,  // "Нет доступа к файлу: INPUT", or another reason it cannot be opened
                     // (a folder, held by another program, not a regular file)
  not_sound,    // "Не звуковой файл: INPUT (reason)": no decoder reads it
  read_failed,  // "Ошибка чтения файла: INPUT (reason)": decoding broke off midway
  too_long,     // the upload's own refusal line: more than 65535 blocks
  output_folder_missing,  // "Папка не найдена: DIR"
  output_folder_denied,   // "Нет доступа к папке: DIR"
  write_failed,  // "Не удалось записать файл: OUTPUT (reason)", "Это папка: OUTPUT"
  interrupted,  // "Преобразование прервано: OUTPUT не изменён"
};

struct ConvertResult {
  ConvertError error = ConvertError::none;
  std::string line;    // on an error, one line for the operator (UTF-8); empty on success
  std::string detail;  // the decoder's or the system's own reason, when it gave one
  double seconds = 0;  // the sound's length, without the padding
  // Whole 512-byte blocks of the data, the padding included; for too_long,
  // the count that was refused.
  std::uint64_t blocks = 0;
  double peak_db = 0;  // the highest sample after the gain, dBFS, before limiting; -inf: silence
  double gain_db = 0;  // the gain applied
  std::uint64_t clipped = 0;  // samples the gain took past full scale, limited to it
};

// Converts `input` into `output`. Reads the input in chunks; when the level
// or the trim needs a first look at the whole sound, the second pass reads
// what the first kept in options.scratch_folder. Memory stays the same
// whatever the sound's length. Channels are mixed to their mean, the rate
// brought to 32000 Hz (libsoxr, very high quality; not touched when already
// 32000), the level set as `options` say, and samples past full scale are
// limited, never wrapped. The data is padded with silence (0x80) to whole
// blocks.
//
// The file is written beside `output` under a name of its own and put in
// place of `output` only when complete: on any error there is no new file,
// and a file already at `output` is as it was. `input` may be `output`.
ConvertResult convert_sound(const std::filesystem::path& input, const std::filesystem::path& output,
                            const ConvertOptions& options = {});

}  // namespace zapis::sound
