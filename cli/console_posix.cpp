#include <unistd.h>

#include "cli/console.h"

namespace zapis::cli {

void prepare_console() {}

bool stderr_is_terminal() {
  return ::isatty(STDERR_FILENO) == 1;
}

}  // namespace zapis::cli
