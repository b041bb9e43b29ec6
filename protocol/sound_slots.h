// The three sounds the board plays, each with every name the program gives
// it: the file looked for (the sound files' own), the name the log and the
// record use, the drop menu's item and the record's columns. The procedures
// and the front ends all take them from this one table.
#pragma once

#include <span>
#include <string_view>

#include "protocol/window_ops.h"

namespace zapis::protocol {

// The three sounds, by the part each plays on the board.
enum class SoundSlot { ppk1, ppk2, siren };

struct SlotNames {
  SoundSlot slot;
  std::string_view file_name;     // as looked for in the sound folder: "PPK1.wav"
  std::string_view display_name;  // as the log and the record name it: "PPK1.WAV"
  std::string_view menu_item;     // as the drop menu offers it: "PPK1 — сообщение 1"
  std::string_view column;        // the record's columns for it: "PPK1 блоков", "PPK1 MD5"
};

// The three, in the drop menu's and the record's order: PPK1, PPK2, SIREN.
std::span<const SlotNames> sound_slots();
const SlotNames& names_of(SoundSlot slot);

// The sounds an upload of `kind` sends, in the order it sends them: PPK1
// and PPK2, or SIREN.
std::span<const SlotNames> slots_of(UploadKind kind);

}  // namespace zapis::protocol
