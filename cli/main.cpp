/*
 * Prepares the console and interrupt handling, runs the command named by the UTF-8 arguments, then
 * flushes both streams before reporting that interrupts are handled and returning its status.
 */
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/console.h"

int main(int argc, char** argv) {
  zapis::cli::prepare_console();
  zapis::cli::catch_interrupts();
  const std::vector<std::string> args = zapis::cli::arguments(argc, argv);
  const int status = zapis::cli::run(
      args, {std::cout, std::cerr, zapis::cli::stderr_is_terminal(), zapis::cli::stderr_columns,
             zapis::cli::stdout_is_terminal(), zapis::cli::stderr_rows});
  std::cout.flush();
  std::cerr.flush();
  // Only after the flushes, because a console-close handler waiting on this lets the process end
  // once it is signalled.
  zapis::cli::interrupts_handled();
  return status;
}
