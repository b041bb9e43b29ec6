// The two ways a window ends its use of the board: the exit button and the
// scan button. Each click of either calls one of these, so both windows (and
// the command line) do exactly the same.
#pragma once

#include "protocol/window_ops.h"

namespace zapis::protocol {

// Exit: sends the end byte (the board is told the session is over; with no
// port open it goes nowhere), closes the first sound file and the port. The
// window closes itself afterwards. Nothing is awaited.
void end_session();

// The scan button: closes both sound files and the port, without the end
// byte, then runs the port scan. A new connect is needed before an upload.
void close_and_rescan(WindowOps& window);

}  // namespace zapis::protocol
