// The window operations: the only way the scan, connect and upload procedures
// touch a window. The Qt window, the Win32 window, the command-line front end
// and the tests each implement this interface.
#pragma once

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace zapis::protocol {

// The two uploads: the message pair (PPK1.wav then PPK2.wav in one transfer)
// and the siren (SIREN.wav).
enum class UploadKind { messages, siren };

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
  // below 0 at 0, and reads back so. A conversion made for an upload or a
  // drop sets it to 0 before and after it.
  virtual void set_progress(int position) = 0;

  // The reason the chosen port could not be used ("Порт занят другой
  // программой: /dev/ttyUSB0"), shown beside the port list while the log
  // keeps its plain "Ошибка". The connect procedure calls it with the reason
  // right after that line, and with an empty text at its start, which takes
  // an earlier reason away. The default does nothing.
  virtual void show_port_problem(std::string_view reason) { (void)reason; }

  // Asks the operator `question` (UTF-8, lines joined by '\n') in a question
  // box with the two buttons "Да" and "Нет". "Да" is the default button, so
  // Enter answers yes; Escape, "Нет" and closing the box answer no. Returns
  // when the operator has answered; true for "Да". The window's busy cursor
  // gives way to the ordinary one while the box is up, and clicks elsewhere in
  // the window stay dropped. The default declines without showing anything,
  // so a front end that cannot ask never changes a file.
  virtual bool ask_yes_no(std::string_view question) {
    (void)question;
    return false;
  }

  // Lets the operator pick one existing file in an open-file dialog titled
  // `title` (UTF-8), opened in `folder`, listing the files whose names end in
  // one of `extensions` (".wav", ".mp3", ... compared without regard to
  // letter case) and offering "all files" as a second filter. Returns the
  // chosen file, or an empty path when the operator cancelled. The default
  // cancels without showing anything.
  virtual std::filesystem::path pick_sound_file(std::string_view title,
                                                const std::filesystem::path& folder,
                                                std::span<const std::string_view> extensions) {
    (void)title;
    (void)folder;
    (void)extensions;
    return {};
  }

  // Lets the operator choose one of `items` (UTF-8, such as "PPK1 — сообщение
  // 1") from a small menu shown at the mouse pointer, over `title` where the
  // window can show one (the dropped file's name). Returns the index of the
  // item chosen, or -1 when the operator dismissed the menu. The default
  // dismisses it without showing anything.
  virtual int choose_slot(std::string_view title, std::span<const std::string_view> items) {
    (void)title;
    (void)items;
    return -1;
  }

  // Why the sounds of an upload of `kind` could not be used, or what to try
  // when the board did not answer it ("Файл не найден: /home/op/PPK1.wav"),
  // shown as a balloon beside that upload's button (Button3 for the messages,
  // Button6 for the siren) in the same way as show_port_problem, while the
  // log keeps its own lines. Called with an empty text at the start of each
  // upload, which takes an earlier reason away. The default does nothing.
  virtual void show_sound_problem(UploadKind kind, std::string_view reason) {
    (void)kind;
    (void)reason;
  }

  // Called often (every few milliseconds) while a procedure waits on the
  // line, so a window can repaint during long work. A window throttles this
  // itself and must not take user input here. The default does nothing.
  virtual void keep_alive() {}

  // Whether keep_alive does anything. A front end that draws nothing while
  // the line is quiet (a terminal) says false, and the waits then sleep until
  // a byte comes or their bound passes, instead of waking every 10 ms.
  virtual bool repaints_while_waiting() const { return true; }
};

// What the waits on the line call to keep `window` alive: its keep_alive,
// or nothing for a front end that does not repaint while it waits.
inline std::function<void()> keep_alive_of(WindowOps& window) {
  if (!window.repaints_while_waiting()) return {};
  return [&window] { window.keep_alive(); };
}

// Clamps a progress position into the bar's range; every implementation of
// set_progress uses it so they all agree.
constexpr int clamp_progress(int position) {
  return position < 0 ? 0 : (position > 100 ? 100 : position);
}

}  // namespace zapis::protocol
