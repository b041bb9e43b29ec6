// The port scan: lists in the log which of COM1 to COM20 can be opened now.
#pragma once

#include "protocol/window_ops.h"

namespace zapis::protocol {

// Clears the log, adds "Доступные порты", one line "COMn" for each slot whose
// open and state query succeed (ascending), then "-------------". Sends
// nothing on any line. Closes an open port first; leaves none open.
void scancom(WindowOps& window);

}  // namespace zapis::protocol
