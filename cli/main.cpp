#include <iostream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/console.h"

int main(int argc, char** argv) {
  zapis::cli::prepare_console();
  const std::vector<std::string> args = zapis::cli::arguments(argc, argv);
  return zapis::cli::run(args, {std::cout, std::cerr, zapis::cli::stderr_is_terminal()});
}
