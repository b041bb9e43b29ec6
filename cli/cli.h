// zapis-cli: the scan, connect and upload procedures from a terminal, and
// what a technician needs around them.
#pragma once

#include <span>
#include <string>

#include "cli/streams.h"

namespace zapis::cli {

// `args` without the program name. Returns the process's exit status: 0 when
// the command reached its goal ("Подключено", "Записано", a finished scan),
// 1 when it failed, 2 for a usage error (one line on `err` says what is
// wrong), 130 when a stop was requested (serial::request_stop) meanwhile.
// Sound files are judged before a port is opened. After "Подключено" (connect)
// or "Записано" (upload) the end byte is sent before the port is closed.
int run(std::span<const std::string> args, Streams streams);

}  // namespace zapis::cli
