// The connect procedure (the connect button): opens the selected port, sets
// the line up, greets the board, logs the outcome and, when the board answers,
// enables the upload buttons.
#pragma once

#include <optional>
#include <string>

#include "protocol/window_ops.h"

namespace zapis::protocol {

enum class ConnectOutcome {
  connected,  // "Подключено"; the upload buttons are enabled
  no_reply,   // "Устройство не отвечает" and the byte; the port stays open; the
              // window was shown what to try (show_port_problem: "Плата не
             // отвечает: проверьте питание, кабель и порт; после прерванной
             // записи выключите и включите плату")
  port_unusable,  // "Ошибка"; serial::last_port_failure() says why, and the window was
                  // shown the reason (show_port_problem)
  interrupted,    // a stop was requested during the greeting; nothing logged after
                  // "Запрос...", nothing sent after the greeting
};

// Log lines, in order:
//   port unusable:  "Подключение...", "Ошибка"
//   board present:  "Подключение...", "Запрос...", "Подключено"
//   anything else:  "Подключение...", "Запрос...", "Устройство не отвечает", the byte in
//                   decimal ("0" when nothing arrived)
// Always closes the port first; leaves it open unless it could not be used or
// the link was lost.
ConnectOutcome connect_board(WindowOps& window);

// The same with a device path in place of the selected slot, for front ends
// that are given a path (the command line); the window is not asked for its
// selection. An empty path opens nothing, as no selection does.
ConnectOutcome connect_device(WindowOps& window, const std::string& device);

// Whether a board answers on `device`, asked without a log: opens it, sets
// the line up, greets (the end byte after a greeting that brought no
// presence reply) and closes it again. For front ends that look for the
// board (on every port, or until one is plugged in) before the connect
// proper. A device that cannot be opened is no board; a stop request ends it
// at once.
bool board_answers(const std::string& device);

}  // namespace zapis::protocol
