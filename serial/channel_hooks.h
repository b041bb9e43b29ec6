// For the platform channels only: run the hooks set through channel.h.
#pragma once

#include <cstdint>
#include <span>

#include "serial/channel.h"

namespace zapis::serial {

// After every empty read attempt.
void run_wait_hook();

// After every successful write, and every byte read.
void run_trace_hook(Direction direction, std::span<const std::uint8_t> bytes);

}  // namespace zapis::serial
