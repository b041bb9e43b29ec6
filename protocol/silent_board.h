// What the procedures say of a board that does not answer: the log's line
// (connect, the uploads, and the command line's reason for a board that
// failed), and what to try, shown beside the port list or the upload's
// button: the common causes, and the way out of a board still inside an
// interrupted upload, which ignores greetings until it restarts.
#pragma once

namespace zapis::protocol {

inline constexpr const char* text_silent_board = "Устройство не отвечает";
inline constexpr const char* text_silent_board_hint =
    "Плата не отвечает: проверьте питание, кабель и порт; после прерванной записи выключите и "
    "включите плату";

}  // namespace zapis::protocol
