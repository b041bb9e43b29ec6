// The connect procedure (the connect button): opens the selected port, sets
// the line up, greets the board, logs the outcome and, when the board answers,
// enables the upload buttons.
#pragma once

#include "app/window_ops.h"

namespace zapis::protocol {

enum class ConnectOutcome {
  connected,      // "Подключено"; the upload buttons are enabled
  no_reply,       // "Устройство не отвечает" and the byte; the port stays open
  port_unusable,  // "Ошибка"; serial::last_port_failure() says why
};

// Log lines, in order:
//   port unusable:  "Подключение...", "Ошибка"
//   board present:  "Подключение...", "Запрос...", "Подключено"
//   anything else:  "Подключение...", "Запрос...", "Устройство не отвечает", the byte in
//                   decimal ("0" when nothing arrived)
// Always closes the port first; leaves it open unless it could not be used or
// the link was lost.
ConnectOutcome connect_board(app::WindowOps& window);

}  // namespace zapis::protocol
