// The application object of the Qt window and the error box: what the program
// does with an exception that escapes an event handler (show it, go on) or the
// program entry's own steps (show it, end).
#pragma once

#include <QApplication>
#include <QImage>
#include <QString>
#include <functional>
#include <thread>
#include <vector>

namespace zapis::qt {

// The error box: a critical message box carrying `message` (which may be
// empty), captioned with the application's title, with an OK button. Without
// an application object the message goes to standard error instead. Tests put
// their own box in place with set_error_box; an empty function restores the
// real one.
void show_exception(const QString& message);
using ErrorBox = std::function<void(const QString& message)>;
void set_error_box(ErrorBox box);

// Shows whatever `run` throws in the error box and returns; returns normally
// when nothing is thrown. A std::exception shows its what(), anything else an
// empty box.
void report_exceptions(const std::function<void()>& run);

// Runs the program's steps (create the application, the window, run the loop)
// under the entry's handlers: an exception escaping them is shown in the error
// box and the program ends. Returns 0 on every path.
int run_entry(const std::function<void()>& steps);

// What the window needs at its start and can be made without a display (the
// font configuration read, the icon's pictures decoded), made on a thread of
// its own from its construction until wait() or its destruction.
class StartupLoad {
 public:
  StartupLoad();
  ~StartupLoad();
  StartupLoad(const StartupLoad&) = delete;
  StartupLoad& operator=(const StartupLoad&) = delete;
  void wait();
  // Empty until wait() has returned.
  const std::vector<QImage>& window_icon_pictures() const { return window_icon_pictures_; }

 private:
  std::vector<QImage> window_icon_pictures_;  // before the thread, which fills it
  std::thread thread_;
};

// Puts Qt's own Russian translation (qtbase_ru, from the folder Qt keeps its
// translations in; Debian's qt6-translations-l10n) in place for the running
// application, so Qt's dialogs (the file dialog's "Папка", "Открыть",
// "Отмена") speak Russian whatever the locale, as the window's own texts
// do. False when the translation is not there: they then stay in English.
bool speak_russian();

// QApplication that shows an exception escaping any event's delivery in the
// error box and goes on with the next event, rather than letting it unwind
// through Qt's event loop, which Qt does not support. The font configuration
// is read and the icon's pictures decoded while QApplication connects to the
// display; both are there when the constructor returns.
//
// Once the display is there, the first control made and the first text
// measured wait for two things of Qt's own: the session bus (the window's
// accessibility support connects to it) and the font database. Both are
// reached on a thread of their own meanwhile, while the form is built.
// Qt's dialogs speak Russian (speak_russian).
class Application : private StartupLoad, public QApplication {
 public:
  Application(int& argc, char** argv);
  ~Application() override;
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;
  using StartupLoad::window_icon_pictures;
  bool notify(QObject* receiver, QEvent* event) override;

  // Waits until the start's own thread has reached what it reaches. That
  // thread reads the environment (fontconfig does, and the bus library):
  // whoever changes the environment afterwards (setenv is not safe beside
  // a getenv on another thread) calls this first.
  void settle();

 private:
  std::thread early_reach_;
};

}  // namespace zapis::qt
