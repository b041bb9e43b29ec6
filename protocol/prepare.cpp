#include "protocol/prepare.h"

namespace zapis::protocol {
namespace {

constexpr SlotNames slots[] = {
    {SoundSlot::ppk1, sound::ppk1_name, "PPK1.WAV", "PPK1 — сообщение 1"},
    {SoundSlot::ppk2, sound::ppk2_name, "PPK2.WAV", "PPK2 — сообщение 2"},
    {SoundSlot::siren, sound::siren_name, "SIREN.WAV", "SIREN — сирена"},
};

// What the decoders read: libsndfile (WAV, W64, AIFF, FLAC, Ogg Vorbis and
// Opus) and libmpg123 (MP3).
constexpr std::string_view extensions[] = {".wav",  ".mp3", ".flac", ".ogg",  ".oga",
                                           ".opus", ".aif", ".aiff", ".aifc", ".w64"};

}  // namespace

std::span<const SlotNames> sound_slots() {
  return slots;
}

const SlotNames& names_of(SoundSlot slot) {
  return slots[static_cast<int>(slot)];
}

std::span<const std::string_view> convertible_extensions() {
  return extensions;
}

Prepared prepare_refused_sound(WindowOps&, UploadKind, SoundSlot, const std::filesystem::path&,
                               const sound::OpenResult&, Preparing) {
  return Prepared::unusable;
}

Prepared pick_missing_sound(WindowOps&, UploadKind, SoundSlot, const std::filesystem::path&,
                            const sound::OpenResult&, Preparing) {
  return Prepared::unusable;
}

bool prepare_upload_sounds(WindowOps&, UploadKind, const std::filesystem::path&, Preparing) {
  return true;
}

DropOutcome take_dropped_sound(WindowOps&, const std::filesystem::path&,
                               const std::filesystem::path&) {
  return DropOutcome::dismissed;
}

namespace {
int running = 0;
}  // namespace

WorkUnderWay::WorkUnderWay() {
  ++running;
}

WorkUnderWay::~WorkUnderWay() {
  --running;
}

bool work_under_way() {
  return running > 0;
}

std::string sounds_state_line(UploadKind, const std::filesystem::path&) {
  return {};
}

}  // namespace zapis::protocol
