// The yardsticks for the window's start: the plainest Qt Widgets window of the
// same size and title as zapis's form, with nothing in it, shown at once; or,
// with `--label`, the same window with one line of text in it, which is what
// every window showing text pays for (the first font read in, the first
// control made, the accessibility support's connection to the session bus).
#include <QApplication>
#include <QLabel>
#include <QWidget>
#include <cstring>

int main(int argc, char* argv[]) {
  const bool label = argc > 1 && std::strcmp(argv[1], "--label") == 0;
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle(QString::fromUtf8("Запись звуковых сообщений"));
  window.resize(423, 245);
  if (label) (new QLabel(QString::fromUtf8("Порт"), &window))->move(8, 8);
  window.show();
  return QApplication::exec();
}
