// The yardstick of bench/startup.sh: the least a Qt Widgets window can be, a QMainWindow holding
// a QPlainTextEdit, built with the same Qt and flags as mime64.
#include <QApplication>
#include <QMainWindow>
#include <QPlainTextEdit>

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  QMainWindow window;
  window.setCentralWidget(new QPlainTextEdit);
  window.show();
  return QApplication::exec();
}
