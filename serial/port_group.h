// Several serial ports open at once, each with a handle of its own, so that
// every candidate port can be greeted together and their replies awaited in
// one wait, instead of one port after another. The one channel of channel.h
// can then take over any of them, set up as it is, so a board that answered
// is not greeted a second time.
//
// Not thread-safe; used from one thread. A stop request (request_stop) ends
// a wait at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "serial/channel.h"

namespace zapis::serial {

class PortGroup {
 public:
  // Opens every path as open_port does and sets up each one that is a
  // usable serial port as configure_line and set_read_timeout do. A path that
  // cannot be used stays in the group as not usable, with its reason; nothing
  // is ever sent to it.
  explicit PortGroup(const std::vector<std::string>& paths);
  // Closes every port still held, as close_port does.
  ~PortGroup();
  PortGroup(const PortGroup&) = delete;
  PortGroup& operator=(const PortGroup&) = delete;

  std::size_t size() const;
  const std::string& path(std::size_t i) const;
  // Open and set up, not closed, lost or handed over.
  bool usable(std::size_t i) const;
  // Why port i could not be used; kind none while it is usable.
  const PortFailure& failure(std::size_t i) const;

  // Writes `b` to every usable port.
  void send_to_all(std::uint8_t b);
  // Writes `b` to port i, when it is usable.
  void send(std::size_t i, std::uint8_t b);
  // Discards whatever has arrived and not been read, on every usable port.
  void flush_input();

  // One wait over all usable ports for the first byte each of them sends:
  // ends when every one has sent a byte, when `bound` has passed, when
  // `after_first` has passed since the first byte came on any port, or at a
  // stop request. A port that hangs up meanwhile is no longer usable. Each
  // port's byte, if any, is then reply(i).
  void receive_first(std::chrono::milliseconds bound, std::chrono::milliseconds after_first);
  std::optional<std::uint8_t> reply(std::size_t i) const;

  // Closes port i, putting its line settings back.
  void close(std::size_t i);

  // The channel's port becomes port i, open and set up as it is here, with
  // its earlier line settings kept for close_port to put back; a port the
  // channel had is closed first. The group no longer holds it. Does nothing
  // when port i is not usable.
  void hand_to_channel(std::size_t i);

  struct Member;

 private:
  std::vector<std::unique_ptr<Member>> members_;
};

}  // namespace zapis::serial
