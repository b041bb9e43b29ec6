// The window operations: the only way the scan, connect and upload procedures
// touch a window. The Qt window, the Win32 window, the command-line front end
// and the tests each implement this interface.
#pragma once

#include <string_view>

namespace zapis::protocol {

class WindowOps {
 public:
  virtual ~WindowOps() = default;

  // Appends `line` (UTF-8) as the new last line of the log, nothing added
  // before or after it.
  virtual void add_log_line(std::string_view line) = 0;

  // Removes every line of the log, including text the operator typed.
  virtual void clear_log() = 0;

  // The selected port: 0 to 19 for the entries "COM1" to "COM20", on to 255
  // for a name typed past the list ("COM21" to "COM256"); -1 when none.
  virtual int selected_port() const = 0;

  // Makes the message-pair upload button and then the siren upload button
  // clickable. Nothing disables them again.
  virtual void enable_upload_buttons() = 0;

  // The progress position, 0 to 100.
  virtual int progress() const = 0;

  // Sets the progress position; a value above 100 is held at 100 and one
  // below 0 at 0, and reads back so.
  virtual void set_progress(int position) = 0;

  // The reason the chosen port could not be used ("Порт занят другой
  // программой: /dev/ttyUSB0"), shown beside the port list while the log
  // keeps its plain "Ошибка". The connect procedure calls it with the reason
  // right after that line, and with an empty text at its start, which takes
  // an earlier reason away. The default does nothing.
  virtual void show_port_problem(std::string_view reason) { (void)reason; }

  // Called often (every few milliseconds) while a procedure waits on the
  // line, so a window can repaint during long work. A window throttles this
  // itself and must not take user input here. The default does nothing.
  virtual void keep_alive() {}

  // Whether keep_alive does anything. A front end that draws nothing while
  // the line is quiet (a terminal) says false, and the waits then sleep until
  // a byte comes or their bound passes, instead of waking every 10 ms.
  virtual bool repaints_while_waiting() const { return true; }
};

// Clamps a progress position into the bar's range; every implementation of
// set_progress uses it so they all agree.
constexpr int clamp_progress(int position) {
  return position < 0 ? 0 : (position > 100 ? 100 : position);
}

}  // namespace zapis::protocol
