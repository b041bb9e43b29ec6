/*
 * One constant table of the three slots' names, kept in SoundSlot's order, serves every lookup
 * here: the whole table, one row by slot, or the rows an upload kind sends.
 */
#include "protocol/sound_slots.h"

#include "sound/sound_files.h"

namespace zapis::protocol {
namespace {

constexpr SlotNames slots[] = {
    {SoundSlot::ppk1, sound::ppk1_name, "PPK1.WAV", "PPK1 — сообщение 1", "PPK1"},
    {SoundSlot::ppk2, sound::ppk2_name, "PPK2.WAV", "PPK2 — сообщение 2", "PPK2"},
    {SoundSlot::siren, sound::siren_name, "SIREN.WAV", "SIREN — сирена", "SIREN"},
};

}  // namespace

std::span<const SlotNames> sound_slots() {
  return slots;
}

const SlotNames& names_of(SoundSlot slot) {
  // Indexes by the enum's value, so reordering the table's rows would break this lookup.
  return slots[static_cast<std::size_t>(slot)];
}

std::span<const SlotNames> slots_of(UploadKind kind) {
  return kind == UploadKind::messages ? std::span(slots).first(2) : std::span(slots).last(1);
}

}  // namespace zapis::protocol
