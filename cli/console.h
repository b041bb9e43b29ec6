// The terminal the command line runs in: console_posix.cpp, console_win32.cpp.
#pragma once

#include <cstddef>
#include <ctime>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace zapis::cli {

// How a text file for other programs to open is written here: Windows
// programs (a spreadsheet first) expect CR LF, and take a UTF-8 file for one
// only when it starts with the byte order mark.
std::string_view text_line_end();
std::string_view text_file_start();

// The calendar time of `t`, in the local zone or in UTC.
std::tm local_calendar(std::time_t t);
std::tm utc_calendar(std::time_t t);

// `text` as one word of a command the operator may paste into this system's
// shell: as it is when it holds nothing the shell reads, quoted otherwise
// (single quotes for a POSIX shell, double quotes for cmd and PowerShell).
std::string shell_quoted(std::string_view text);

// The help's paragraph on naming a port, as this system names them, and a
// port for its examples.
std::string port_help();
std::string example_port();

// Makes the console show UTF-8 output correctly (a Windows console otherwise
// reads it in its own code page).
void prepare_console();

// The program's arguments, without its name, in UTF-8. On Windows argv is in
// the ANSI code page, which cannot hold every folder name; the wide command
// line can.
std::vector<std::string> arguments(int argc, char** argv);

// True when standard error, or standard output, is an interactive terminal.
bool stderr_is_terminal();
bool stdout_is_terminal();

// The width in columns of the terminal standard error writes to, read afresh
// on every call (the operator may resize the window); 0 when it is none or
// the width cannot be had.
int stderr_columns();
// Its height in rows, the same way.
int stderr_rows();

// Wipes the `lines` lines just above the cursor of the terminal standard
// error writes to through `terminal`, and leaves the cursor at the start of
// the first of them: for lines drawn over themselves. A POSIX terminal is
// told with escape sequences; a Windows console with its own calls, as one
// before Windows 10, or Wine's, takes no cursor movement in the text.
void wipe_lines_above(std::ostream& terminal, std::size_t lines);

// From here on, Ctrl-C, Ctrl-Break, SIGTERM, SIGHUP and (on Windows) the console
// window being closed no longer end the process at once: they ask the serial
// channel to stop (serial::request_stop), so the write under way finishes,
// nothing more is sent, and the program ends by itself with what it has to
// say. A second Ctrl-C ends the process at once, so nothing can hang.
void catch_interrupts();

// True once one of those arrived.
bool interrupted();

// The program has said what it had to and is about to return. On Windows the
// system ends the process as soon as the handler of a console close returns,
// so that handler waits for this (a few seconds at most).
void interrupts_handled();

}  // namespace zapis::cli
