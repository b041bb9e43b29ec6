#include "app/qt/application.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <QDBusConnection>
#include <QFontDatabase>
#include <QMessageBox>
#include <QThread>
#include <cstdio>
#include <exception>

#include "app/qt/fonts.h"
#include "app/qt/window_icon.h"

namespace zapis::qt {
namespace {

ErrorBox& error_box() {
  static ErrorBox box;
  return box;
}

}  // namespace

void set_error_box(ErrorBox box) {
  error_box() = std::move(box);
}

void show_exception(const QString& message) {
  if (error_box()) {
    error_box()(message);
    return;
  }
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
    // No application object (it failed to come up): no box can be shown.
    std::fprintf(stderr, "zapis: %s\n", message.toUtf8().constData());
    return;
  }
  QMessageBox box(QMessageBox::Critical, QGuiApplication::applicationDisplayName(), message,
                  QMessageBox::Ok, QApplication::activeWindow());
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

void report_exceptions(const std::function<void()>& run) {
  try {
    run();
  } catch (const std::exception& e) {
    show_exception(QString::fromUtf8(e.what()));
  } catch (...) {
    show_exception(QString());
  }
}

int run_entry(const std::function<void()>& steps) {
  report_exceptions(steps);
  return 0;
}

StartupLoad::StartupLoad() {
  // Qt takes the first thread that asks which thread it is on for the main
  // one; the loading thread makes Qt objects, so the program's own thread
  // asks first.
  QThread::currentThread();
  thread_ = std::thread([this] {
    load_font_configuration();
    window_icon_pictures_ = zapis::qt::window_icon_pictures();
  });
}

StartupLoad::~StartupLoad() {
  wait();
}

void StartupLoad::wait() {
  if (thread_.joinable()) thread_.join();
}

// Reading fontconfig's files and decoding the icon's pictures are a good part
// of what a window showing text waits for before it appears, and neither
// needs the display: done beside QApplication's own start (the display
// connection, the platform plugin) they cost the start nothing. The base
// class comes first, so the thread starts before QApplication's constructor
// runs.
bool speak_russian() {
  // One translator for the application, which owns it.
  QCoreApplication* app = QCoreApplication::instance();
  const QString name = QStringLiteral("zapis_qtbase_ru");
  if (app->findChild<QTranslator*>(name, Qt::FindDirectChildrenOnly) != nullptr) return true;
  auto* loaded = new QTranslator(app);
  loaded->setObjectName(name);
  if (!loaded->load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qtbase"),
                    QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete loaded;
    return false;
  }
  QCoreApplication::installTranslator(loaded);
  return true;
}

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
  wait();
  speak_russian();
  // Only platforms with accessibility support speak to the session bus
  // (the tests' offscreen platform does not).
  const QString platform = QGuiApplication::platformName();
  const bool speaks_to_bus =
      platform == QLatin1String("xcb") || platform.startsWith(QLatin1String("wayland"));
  early_reach_ = std::thread([speaks_to_bus] {
    if (speaks_to_bus) QDBusConnection::sessionBus();
    QFontDatabase::families();
  });
}

Application::~Application() {
  settle();
}

void Application::settle() {
  if (early_reach_.joinable()) early_reach_.join();
}

bool Application::notify(QObject* receiver, QEvent* event) {
  bool handled = false;
  report_exceptions([&] { handled = QApplication::notify(receiver, event); });
  return handled;
}

}  // namespace zapis::qt
