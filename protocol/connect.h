// The connect procedure (the connect button): opens the selected port, sets
// the line up, greets the board, logs the outcome and, when the board answers,
// enables the upload buttons.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/window_ops.h"
#include "serial/port_group.h"

namespace zapis::protocol {

enum class ConnectOutcome {
  connected,  // "Подключено"; the upload buttons are enabled
  no_reply,   // "Устройство не отвечает" and the byte; the port stays open; the
              // window was shown what to try (show_port_problem)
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
// the link was lost. What a board that does not answer is shown beside the
// port list: "Плата не отвечает: проверьте питание, кабель и порт; после
// прерванной записи выключите и включите плату".
ConnectOutcome connect_board(WindowOps& window);

// The same with a device path in place of the selected slot, for front ends
// that are given a path (the command line); the window is not asked for its
// selection. An empty path opens nothing, as no selection does.
ConnectOutcome connect_device(WindowOps& window, const std::string& device);

// Whether a board answers on `device`, asked without a log: opens it, sets
// the line up and greets (the end byte after a greeting that brought no
// presence reply). When the board answers, its port stays open as the
// channel's port and connect_answered goes on from there, so the board is
// greeted once; otherwise the port is closed. For front ends that look for
// the board (on every port, or until one is plugged in). A device that cannot
// be opened is no board; a stop request ends it at once, with the port
// closed.
bool board_answers(const std::string& device);

// The connect for a board that has just answered board_answers (or whose
// port was handed over after greet_all): the log lines and buttons of a
// connect whose greeting brought the presence reply, "Подключение...",
// "Запрос...", "Подключено", with nothing sent. Without an open port it is
// the failure of a connect to no port: "Подключение...", "Ошибка".
ConnectOutcome connect_answered(WindowOps& window);

// Greets every device of `devices` at once, each exactly as the greeting
// greets one port: the end byte to all, a pause of 100 ms, the attention
// byte to all, 1 ms, then one wait over all of them for their replies,
// within the bound of one receive_byte; once a board has answered, the
// others get 100 ms more. Each port that did not give the presence reply
// gets the end byte, as after any failed greeting, and is closed; a device
// that cannot be opened is skipped. The ports where a board answered stay
// open in `group`, for one of them to be handed to the channel
// (PortGroup::hand_to_channel) without a second greeting.
struct Greeted {
  std::unique_ptr<serial::PortGroup> group;
  std::vector<std::size_t> present;  // indices into `devices` and the group, ascending
};
Greeted greet_all(const std::vector<std::string>& devices);

}  // namespace zapis::protocol
