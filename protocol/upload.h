// The two uploads: the message pair (PPK1.wav then PPK2.wav in one transfer)
// and the siren (SIREN.wav). Each opens and checks its files, runs its
// sequence on the port the connect procedure left open, one block exchange a
// block, shows progress and closes its files.
#pragma once

#include <cstdint>
#include <filesystem>

#include "protocol/window_ops.h"
#include "protocol/wire.h"

namespace zapis::protocol {

enum class UploadOutcome {
  written,       // the log ends with "Записано"
  no_port,       // "Нет подключения к устройству"; nothing opened or sent
  file_missing,  // the file's "не существует"/"не найден" line; nothing sent
  file_refused,  // the file's refusal line; nothing sent
  read_failed,   // a block could not be read from its file; the upload stopped there
  board_silent,  // "Устройство не отвечает": a reply did not come within its bound
  link_lost,     // "Связь с устройством потеряна"; the port is closed
  interrupted,   // a stop was requested (serial::request_stop); no line of its own;
                 // the board is left inside the transfer, the port stays open
};

// Told after every block exchange, for a front end's own progress display.
struct UploadObserver {
  virtual ~UploadObserver() = default;
  // `sent` of `total` blocks of the whole upload have been acknowledged.
  virtual void blocks_done(std::uint64_t sent, std::uint64_t total) = 0;
};

// Both read their files from `dir`; the window passes the working directory.
UploadOutcome upload_messages(WindowOps& window, const std::filesystem::path& dir,
                              const Bounds& bounds = default_bounds,
                              UploadObserver* observer = nullptr);
UploadOutcome upload_siren(WindowOps& window, const std::filesystem::path& dir,
                           const Bounds& bounds = default_bounds,
                           UploadObserver* observer = nullptr);

}  // namespace zapis::protocol
