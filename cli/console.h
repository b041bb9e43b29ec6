// The terminal the command line runs in: console_posix.cpp, console_win32.cpp.
#pragma once

#include <string>
#include <vector>

namespace zapis::cli {

// Makes the console show UTF-8 output correctly (a Windows console otherwise
// reads it in its own code page).
void prepare_console();

// The program's arguments, without its name, in UTF-8. On Windows argv is in
// the ANSI code page, which cannot hold every folder name; the wide command
// line can.
std::vector<std::string> arguments(int argc, char** argv);

// True when standard error is an interactive terminal.
bool stderr_is_terminal();

}  // namespace zapis::cli
