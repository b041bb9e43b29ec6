// The yardstick for the window's start: the plainest Qt Widgets window of the
// same size and title as zapis's form, with nothing in it, shown at once.
#include <QApplication>
#include <QWidget>

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle(QString::fromUtf8("Запись звуковых сообщений"));
  window.resize(423, 245);
  window.show();
  return QApplication::exec();
}
