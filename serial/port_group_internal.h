// For port_group.cpp and the platform channels only: a member of a
// PortGroup, whose portable half (its path, state, failure and reply) is
// kept by port_group.cpp and whose line is the platform's, set up as the
// channel sets up its own port so that handing it over changes nothing on
// the line.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "serial/port_group.h"

namespace zapis::serial {

// The platform's line of a member (channel_linux.cpp, channel_win32.cpp).
struct MemberLine;

struct PortGroup::Member {
  std::string path;
  // Made by set_up_member, which gives it the platform's release: the line
  // is put back as close_port does and let go of when the member goes.
  std::shared_ptr<MemberLine> line;
  bool usable = false;
  PortFailure failure;
  std::optional<std::uint8_t> reply;
};

// The platform's: opens m.path as open_port does and, when it is a usable
// serial port, sets it up as configure_line and set_read_timeout do. Always
// gives m.line; false, with m.failure saying why, when the port cannot be
// used (its line then holds nothing).
bool set_up_member(PortGroup::Member& m);

}  // namespace zapis::serial
