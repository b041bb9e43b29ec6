// The portable half of PortGroup; each platform's channel file opens, sets
// up, writes, waits on and hands over its members' lines.
#include "serial/port_group.h"

#include "serial/port_group_internal.h"

namespace zapis::serial {

PortGroup::PortGroup(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    auto m = std::make_unique<Member>();
    m->path = path;
    m->failure.device = path;
    m->usable = set_up_member(*m);
    members_.push_back(std::move(m));
  }
}

// Each member's line is put back and let go of as it goes.
PortGroup::~PortGroup() = default;

std::size_t PortGroup::size() const {
  return members_.size();
}

const std::string& PortGroup::path(std::size_t i) const {
  return members_.at(i)->path;
}

bool PortGroup::usable(std::size_t i) const {
  return members_.at(i)->usable;
}

const PortFailure& PortGroup::failure(std::size_t i) const {
  return members_.at(i)->failure;
}

std::optional<std::uint8_t> PortGroup::reply(std::size_t i) const {
  return members_.at(i)->reply;
}

void PortGroup::send_to_all(std::uint8_t b) {
  for (std::size_t i = 0; i < members_.size(); ++i) send(i, b);
}

}  // namespace zapis::serial
