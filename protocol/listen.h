// What the board will play for a sound, as samples a front end hands to the
// sound output (audio/), so the operator hears a sound before its upload
// exactly as the speakers will: a file the board takes as it stands, its
// whole blocks as the upload sends them; a file the upload would refuse for
// its format, what the conversion for its slot would make of it. Portable,
// and nothing here plays: both windows and zapis-cli play do that.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "protocol/prepare.h"
#include "protocol/window_ops.h"

namespace zapis::protocol {

struct SamplesToPlay {
  // 8-bit unsigned mono samples at 32000 Hz; empty when there is nothing to
  // play.
  std::vector<std::uint8_t> samples;
  // The samples are what the conversion would make of the file, not its own.
  bool converted = false;
  // When `samples` is empty: why, one line as the upload or the conversion
  // says it ("Файл не найден: /home/op/PPK1.wav", the refusal line of a
  // sound too long for the board).
  std::string line;
};

struct ListenHooks {
  // Asked between a conversion's chunks; true ends it, with nothing to play.
  std::function<bool()> stop_requested = {};
  // A conversion's progress, 0 to 1, as sound::ConvertOptions::progress.
  std::function<void(double)> progress = {};
};

// The samples the board would get from `file` were it the sound of `slot`.
// A conversion writes into a folder of its own made in the system's
// temporary folder, removed before this returns; nothing is written beside
// `file`, which is only read.
SamplesToPlay samples_to_play(const std::filesystem::path& file, SoundSlot slot,
                              const ListenHooks& hooks = {});

// The same for the sound an upload would take for `slot` from `dir` (its
// name in any letter case, as the upload finds it).
SamplesToPlay slot_samples_to_play(SoundSlot slot, const std::filesystem::path& dir,
                                   const ListenHooks& hooks = {});

// For a window's "Прослушать": the sounds of an upload of `kind` in `dir`
// (PPK1 then PPK2, or the siren), one after the other, as the board will
// play them. Logs a line for each sound that will be heard
//   "Прослушивание PPK1.WAV: 12,30 с"
//   "Прослушивание SIREN.WAV (как после преобразования): 2,00 с"
// and for each that cannot, its line, which is shown beside the upload's
// button too (show_sound_problem). A conversion moves the bar from 0 to 100
// and sets it back to 0, and keeps the window painting. Empty when there is
// nothing to play. Touches neither the port nor the sound slots.
std::vector<std::uint8_t> upload_sounds_to_play(WindowOps& window, UploadKind kind,
                                                const std::filesystem::path& dir);

}  // namespace zapis::protocol
