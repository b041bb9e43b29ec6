#include <io.h>
#include <windows.h>

#include <cstdio>

#include "cli/console.h"

namespace zapis::cli {

// The log lines are UTF-8; without this a console in code page 866 or 1251
// would show them as mojibake.
void prepare_console() {
  ::SetConsoleOutputCP(CP_UTF8);
}

bool stderr_is_terminal() {
  return ::_isatty(::_fileno(stderr)) != 0;
}

}  // namespace zapis::cli
