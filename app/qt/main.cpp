// The program entry of the Linux window: the application object, the main
// window Form1 (whose creation runs the port scan), and the event loop until
// that window closes.
#include <memory>

#include "app/qt/Unit1.h"
#include "app/qt/application.h"

#if defined(__SANITIZE_ADDRESS__)
// In a sanitizer build: the session bus library that Qt's desktop integration
// loads keeps a buffer until the process ends, which the leak check would
// report, and turn the program's result from 0 into 1, on every exit.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
#endif

int main(int argc, char* argv[]) {
  // Declared outside the guarded steps so that an exception escaping them is
  // shown while the application object still exists.
  std::unique_ptr<zapis::qt::Application> app;
  std::unique_ptr<TForm1> form;
  return zapis::qt::run_entry([&] {
    app = std::make_unique<zapis::qt::Application>(argc, argv);
    // The desktop entry's name, so that the window is matched to its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("zapis"));
    form = std::make_unique<TForm1>(nullptr);
    Form1 = form.get();
    form->show();
    QApplication::exec();
    Form1 = nullptr;
  });
}
