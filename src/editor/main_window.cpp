#include "editor/main_window.hpp"

#include <QKeyEvent>
#include <QMenuBar>
#include <QVBoxLayout>

#include "editor/tesselka.hpp"

namespace tesselka {

MainWindow::MainWindow(Desktop& desktop) {
  auto* root = new QWidget(this);
  auto* layout = new QVBoxLayout(root);
  layout->setContentsMargins(0, 0, 0, 0);
  editor_ = new Tesselka(desktop, root);
  layout->addWidget(editor_, 0, Qt::AlignTop | Qt::AlignHCenter);
  setCentralWidget(root);
  setMenuBar(editor_->menu_bar());
  setWindowTitle(editor_->windowTitle());
  connect(editor_, &QWidget::windowTitleChanged, this, &QWidget::setWindowTitle);
}

bool MainWindow::event(QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    editor_->guard().run("key_down", [this, key] { editor_->key_down(key); });
    return true;
  }
  return QMainWindow::event(event);
}

}  // namespace tesselka
