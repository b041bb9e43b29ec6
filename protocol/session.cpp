#include "protocol/session.h"

#include "protocol/scan.h"
#include "protocol/wire.h"
#include "serial/channel.h"
#include "sound/sound_files.h"

namespace zapis::protocol {

void end_session() {
  // The end byte must leave before the port is closed; its result does not
  // matter.
  serial::send_byte(end_byte);
  sound::close_sound_file(sound::Slot::first);
  serial::close_port();
}

void close_and_rescan(WindowOps& window) {
  sound::close_sound_file(sound::Slot::first);
  sound::close_sound_file(sound::Slot::second);
  serial::close_port();
  scancom(window);
}

}  // namespace zapis::protocol
