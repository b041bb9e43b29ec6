// The program entry of the Linux window: the application object, the main
// window Form1 (whose creation runs the port scan), and the event loop until
// that window closes. `zapis DIR` reads and writes its sounds in DIR;
// `zapis --help` and `zapis --version` print and end.
#include <xcb/xcb.h>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "app/qt/Unit1.h"
#include "app/qt/application.h"
#include "app/qt/start.h"
#include "base/version.h"

#if defined(__SANITIZE_ADDRESS__)
// In a sanitizer build: the session bus library that Qt's desktop integration
// loads keeps a buffer until the process ends, which the leak check would
// report, and turn the program's result from 0 into 1, on every exit.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\n";
}
#endif

namespace {

bool set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// The arguments after the program's name, as the system gave them.
QStringList arguments_of(int argc, char* argv[]) {
  QStringList arguments;
  for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  return arguments;
}

// Whether Qt will start on X11: QT_QPA_PLATFORM names it first ("xcb",
// "xcb:options", "xcb;wayland"), or, with no platform named, DISPLAY is set
// and WAYLAND_DISPLAY is not.
bool starts_on_x11() {
  if (set("QT_QPA_PLATFORM")) {
    const std::string_view platforms = std::getenv("QT_QPA_PLATFORM");
    return platforms.substr(0, platforms.find_first_of(":;")) == "xcb";
  }
  return set("DISPLAY") && !set("WAYLAND_DISPLAY");
}

bool display_opens(const char* name) {
  xcb_connection_t* connection = xcb_connect(name, nullptr);
  const bool opened = xcb_connection_has_error(connection) == 0;
  // Also a connection in error is freed this way.
  xcb_disconnect(connection);
  return opened;
}

}  // namespace

int main(int argc, char* argv[]) {
  // Need no display, so they come before anything that looks for one.
  switch (zapis::qt::start_action(arguments_of(argc, argv))) {
    case zapis::qt::StartAction::help: {
      const std::string_view help = zapis::qt::help_text();
      std::fwrite(help.data(), 1, help.size(), stdout);
      return 0;
    }
    case zapis::qt::StartAction::version:
      std::fputs("zapis " ZAPIS_VERSION_TEXT "\n", stdout);
      return 0;
    case zapis::qt::StartAction::window:
      break;
  }

  // With no display at all, or an X display that cannot be opened (no server
  // there, or one that refuses us), Qt ends the process inside
  // QApplication's constructor (an abort, no exception to catch). Say why,
  // and end with 1: no window was shown, and a script or a desktop that
  // started it is to know.
  const bool x11 = starts_on_x11();
  if ((!set("DISPLAY") && !set("WAYLAND_DISPLAY") && !set("QT_QPA_PLATFORM")) ||
      (x11 && !set("DISPLAY"))) {
    std::fputs(
        "zapis: нет дисплея для окна (не заданы DISPLAY и WAYLAND_DISPLAY);"
        " без окна работает zapis-cli\n",
        stderr);
    return 1;
  }
  if (x11 && !display_opens(std::getenv("DISPLAY"))) {
    std::fprintf(stderr, "zapis: дисплей %s недоступен; без окна работает zapis-cli\n",
                 std::getenv("DISPLAY"));
    return 1;
  }

  // Declared outside the guarded steps so that an exception escaping them is
  // shown while the application object still exists.
  std::unique_ptr<zapis::qt::Application> app;
  std::unique_ptr<TForm1> form;
  return zapis::qt::run_entry([&] {
    app = std::make_unique<zapis::qt::Application>(argc, argv);
    // The desktop entry's name, so that the window is matched to its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("zapis"));
    // What is left once Qt has taken its own options (-platform, ...).
    const zapis::qt::StartFolder start = zapis::qt::start_folder(arguments_of(argc, argv));
    if (!start.problem.isEmpty()) zapis::qt::show_exception(start.problem);
    form = std::make_unique<TForm1>(nullptr);
    form->set_sound_folder(start.folder);
    Form1 = form.get();
    form->show();
    // A sound file given in place of the folder is offered for a slot once
    // the window is up, as a file dropped on it is.
    if (!start.sound.empty())
      QTimer::singleShot(0, form.get(),
                         [f = form.get(), sound = start.sound] { f->take_drop(sound); });
    QApplication::exec();
    Form1 = nullptr;
  });
}
