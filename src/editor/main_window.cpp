#include "editor/main_window.hpp"

#include <QApplication>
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
  editor_->menu_bar()->installEventFilter(this);
}

bool MainWindow::event(QEvent* event) {
  // The window holds the keyboard focus whenever it is active and nothing
  // in it does. Otherwise the menu bar, once it had the keyboard, would have
  // no focus widget to give it back to and would keep it for good: Escape
  // would stop reaching the editor, and the arrows would open its menus.
  if (event->type() == QEvent::WindowActivate && QApplication::focusWidget() == nullptr) {
    setFocus(Qt::ActiveWindowFocusReason);
  }
  if (event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    editor_->guard().run("key_down", [this, key] { editor_->key_down(key); });
    return true;
  }
  return QMainWindow::event(event);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  // The menu bar still takes its Escape, which gives the keyboard back.
  if (watched == editor_->menu_bar() && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    editor_->guard().run("key_down", [this] { editor_->key_down(Qt::Key_Escape); });
  }
  return QMainWindow::eventFilter(watched, event);
}

}  // namespace tesselka
