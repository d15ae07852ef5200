// The bare Qt program with the editor's Japanese words shown in one label:
// what showing the window's text costs a plain program (the font database,
// the fallback to a Japanese font, its glyphs), as a floor for the editor's
// start-up. The bare program itself shows no text at all.

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QMainWindow window;
  auto* content = new QWidget(&window);
  content->setMinimumSize(700, 700);
  auto* layout = new QVBoxLayout(content);
  layout->addWidget(new QLabel(QStringLiteral("ファイル 表示 色 ピクセル 背景 モード 点 矩形"), content));
  window.setCentralWidget(content);
  window.show();
  return QApplication::exec();
}
