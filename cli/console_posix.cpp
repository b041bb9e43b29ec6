#include <unistd.h>

#include "cli/console.h"

namespace zapis::cli {

void prepare_console() {}

std::vector<std::string> arguments(int argc, char** argv) {
  return {argv + 1, argv + argc};
}

bool stderr_is_terminal() {
  return ::isatty(STDERR_FILENO) == 1;
}

}  // namespace zapis::cli
