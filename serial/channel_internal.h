// For the platform channels only: the states a port goes through, said once
// for both, and the hooks set through channel.h.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "serial/channel.h"

namespace zapis::serial {

// Where the channel stands. Both platform files keep one of these and nothing
// else about it, and move between them alike:
//   closed       no port; the start, and after close_port
//   open_failed  open_port ran and failed; query_port_state fails with its reason
//   opened       open_port succeeded; not yet judged a serial port
//   usable       query_port_state succeeded: transfers may run
//   lost         the link went away during a transfer; nothing more is tried
//                until close_port, which still releases the handle
// open_port in any state but closed closes the port first.
enum class PortState { closed, open_failed, opened, usable, lost };

// After every empty read attempt.
void run_wait_hook();
// Whether anyone is to be called between read attempts: without, a wait
// need not wake up before a byte comes or its bound passes.
bool has_wait_hook();

// After every successful write, and every byte read.
void run_trace_hook(Direction direction, std::span<const std::uint8_t> bytes);

// When the driver refuses a set-up call: `call` names it ("tcsetattr",
// "SetCommState", ...), `os_code` is the system's code, taken at the call.
void run_setup_hook(std::string_view call, int os_code);

// The system's own sentence for an error code, UTF-8, without a line break.
std::string system_message(int os_code);

}  // namespace zapis::serial
