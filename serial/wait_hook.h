// For the platform channels only: runs the hook set with set_wait_hook.
#pragma once

namespace zapis::serial {
void run_wait_hook();
}  // namespace zapis::serial
