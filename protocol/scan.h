// The port scan: lists in the log which of COM1 to COM20 can be opened now.
#pragma once

#include "app/window_ops.h"

namespace zapis::serial {

// Clears the log, adds "Доступные порты", one line "COMn" for each slot whose
// open and state query succeed (ascending), then "-------------". Sends
// nothing on any line. Expects no port open; leaves none open.
void scancom(app::WindowOps& window);

}  // namespace zapis::serial
