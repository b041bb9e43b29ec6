// The two uploads: the message pair (PPK1.wav then PPK2.wav in one transfer)
// and the siren (SIREN.wav). Each opens and checks its files, runs its
// sequence on the port the connect procedure left open, one block exchange a
// block, shows progress and closes its files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/prepare.h"
#include "protocol/window_ops.h"
#include "protocol/wire.h"
#include "sound/sound_files.h"

namespace zapis::protocol {

enum class UploadOutcome {
  written,       // the log ends with "Записано"
  no_port,       // "Нет подключения к устройству"; nothing opened or sent
  file_missing,  // the file's "не существует"/"не найден" line; nothing sent
  file_refused,  // the file's refusal line; nothing sent
  read_failed,   // a block could not be read from its file; the upload stopped there
  board_silent,  // "Устройство не отвечает": a reply did not come within its bound
  link_lost,     // "Связь с устройством потеряна"; the port is closed
  interrupted,  // a stop was requested (serial::request_stop); no line of its own;
                // the board is left inside the transfer, the port stays open
};

// Told after every block exchange, for a front end's own progress display.
struct UploadObserver {
  virtual ~UploadObserver() = default;
  // `sent` of `total` blocks of the whole upload have been acknowledged.
  virtual void blocks_done(std::uint64_t sent, std::uint64_t total) = 0;
  // The board acknowledged `block` of the sound logged as `display_name`
  // ("PPK1.WAV"), just before blocks_done; for a record of what was sent.
  virtual void block_acknowledged(std::string_view display_name,
                                  std::span<const std::uint8_t, serial::block_size> block) {
    (void)display_name;
    (void)block;
  }
};

// One sound file of an upload as the upload would find it.
struct SoundCheck {
  std::string_view display_name;  // as the log names it: "PPK1.WAV"
  std::string_view file_name;     // as it is looked for: "PPK1.wav"
  sound::OpenResult result;
  // The line the upload logs when it cannot send this file ("PPK1.WAV не
  // существует", the refusal line); empty when the file would be sent.
  std::string line;
};

// Every file an upload of `kind` needs from `dir`, judged as the upload would
// judge it but without opening the port or keeping a file open: for front
// ends that check before they connect.
std::vector<SoundCheck> check_upload(UploadKind kind, const std::filesystem::path& dir);

// Both read their files from `dir`; the window passes its sound folder.
// A file that cannot be sent as it stands is treated as `how` says
// (prepare_refused_sound, pick_missing_sound) right after its line is
// logged; when it is ready the upload goes on with its own lines as if the
// file had been right, otherwise it ends there with nothing sent. Each upload
// first takes away an earlier reason shown beside its button
// (show_sound_problem with an empty text); a board that does not answer gets
// what to try there:
//   "Плата не отвечает: проверьте питание, кабель и порт; после прерванной
//    записи выключите и включите плату"
// and a line lost midway:
//   "Связь с платой потеряна: проверьте кабель; выключите и включите плату и
//    подключитесь снова"
// An upload stopped through offer_to_stop_upload ends with the line of
// stopped_upload_line(), shown beside the button as well; the port is then
// closed and the channel runs again (serial::clear_stop_request), so the
// window can connect anew. A stop requested otherwise (Ctrl-C) logs nothing
// and leaves the port open: its front end says what the stop means.
UploadOutcome upload_messages(WindowOps& window, const std::filesystem::path& dir,
                              const Bounds& bounds = default_bounds,
                              UploadObserver* observer = nullptr, Preparing how = Preparing::none);
UploadOutcome upload_siren(WindowOps& window, const std::filesystem::path& dir,
                           const Bounds& bounds = default_bounds,
                           UploadObserver* observer = nullptr, Preparing how = Preparing::none);

// For a window whose operator asks to stop (Escape, the exit button, the
// close box) while an upload's transfer runs: asks with the question box
//   "Прервать запись?\nSIREN.WAV: записано 120 из 770 блоков (15 %)"
// and on "Да" requests the stop (serial::request_stop), which the upload
// takes at the next block boundary: a block already on its way goes out
// whole and is awaited no more. True when the stop was requested. Asks
// nothing and gives false when no transfer runs (before the command has gone,
// during a conversion) or a stop is already requested. Called from the
// window's keep_alive, on the upload's own thread.
bool offer_to_stop_upload(WindowOps& window);

// True while an upload's transfer runs: what offer_to_stop_upload would ask
// about.
bool upload_transfer_under_way();

// What a stopped upload means for the board, as the log and the command line
// say it: "Запись прервана: плата ждёт остаток звука. Выключите и включите
// её питание перед новым подключением."
std::string_view stopped_upload_line();

// What to try when the line was lost midway (the second text above), as the
// windows show it and the command line prints it on standard error.
std::string_view lost_line_advice();

}  // namespace zapis::protocol
