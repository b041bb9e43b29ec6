// The terminal the command line runs in: console_posix.cpp, console_win32.cpp.
#pragma once

namespace zapis::cli {

// Makes the console show UTF-8 output correctly (a Windows console otherwise
// reads it in its own code page).
void prepare_console();

// True when standard error is an interactive terminal.
bool stderr_is_terminal();

}  // namespace zapis::cli
