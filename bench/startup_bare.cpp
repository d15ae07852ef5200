// The bare Qt program the editor's start-up is measured against: a
// QMainWindow with a 700 x 700 widget, shown.

#include <QApplication>
#include <QMainWindow>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QMainWindow window;
  auto* content = new QWidget(&window);
  content->setMinimumSize(700, 700);
  window.setCentralWidget(content);
  window.show();
  return QApplication::exec();
}
