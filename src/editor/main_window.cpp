/*
 * Puts one editor widget inside a top-level window and passes commands, keys and the title between
 * the two. Menu actions and key presses both reach the editor through its guard, so a failure in
 * either is reported there and does not cross the event loop. Sizing takes two passes: one before
 * the window is shown, with whatever frame margins are known by then, and one at the first expose
 * event, which arrives through the event filter on the native window handle.
 */
#include "editor/main_window.hpp"

#include <algorithm>
#include <functional>

#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include "editor/guard.hpp"
#include "editor/tesselka.hpp"

namespace tesselka {

// The editor has to exist before build_menus(), which copies its pointer into the handlers and
// takes its guard. The title is set once by hand because the signal connected after it reports
// later changes only.
MainWindow::MainWindow(Desktop& desktop) {
  auto* root = new QWidget(this);
  auto* layout = new QVBoxLayout(root);
  layout->setContentsMargins(0, 0, 0, 0);
  editor_ = new Tesselka(desktop, root);
  layout->addWidget(editor_, 0, Qt::AlignTop | Qt::AlignHCenter);
  setCentralWidget(root);
  build_menus();
  setWindowTitle(editor_->windowTitle());
  connect(editor_, &QWidget::windowTitleChanged, this, &QWidget::setWindowTitle);
  menuBar()->installEventFilter(this);
}

namespace {

// One entry of a menu: a command, a separator (no label, no submenu) or a
// submenu.
struct MenuEntry {
  QMenu* menu;
  QString label;
  // Must outlive the connection, as a string literal does: connect_guarded keeps the pointer, not
  // a copy of the text.
  const char* command = nullptr;
  std::function<void()> handler;
  QMenu* submenu = nullptr;
};

// The parent owns the menu; QMenuBar::addMenu and QMenu::addMenu do not take ownership of a menu
// passed to them.
QMenu* make_menu(const QString& title, const char* name, QWidget* parent) {
  auto* menu = new QMenu(title, parent);
  menu->setObjectName(QString::fromLatin1(name));
  return menu;
}

}  // namespace

void MainWindow::build_menus() {
  QMenuBar* menubar = menuBar();
  menubar->setObjectName(QStringLiteral("menubar"));
  QMenu* menu_file = make_menu(QStringLiteral("ファイル"), "menu_file", menubar);
  QMenu* menu_export = make_menu(QStringLiteral("ドット絵のエクスポート（BMP,PNG,JPG）"), "menu_export", menu_file);
  QMenu* menu_view = make_menu(QStringLiteral("表示"), "menu_view", menubar);
  menubar->addMenu(menu_file);
  menubar->addMenu(menu_view);

  // The handlers outlive this function, so they capture this pointer by value.
  Tesselka* editor = editor_;
  const auto export_as = [editor](const char* fmt) {
    return [editor, fmt] { editor->export_image_file(QString::fromLatin1(fmt)); };
  };
  const auto zoom_by = [editor](double ratio) { return [editor, ratio] { editor->zoom_display(ratio); }; };
  const MenuEntry separator_in_file{menu_file, {}, nullptr, {}, nullptr};
  // Within one menu, the entries' order here is the order shown.
  const MenuEntry entries[] = {
      {menu_file, QStringLiteral("新規キャンバス"), "new_canvas_menu", [editor] { editor->new_canvas_menu(); }},
      {menu_file, QStringLiteral("キャンバスクリア"), "art_clear", [editor] { editor->art_clear(); }},
      separator_in_file,
      {menu_file, QStringLiteral("データファイル保存"), "art_save", [editor] { editor->art_save(); }},
      {menu_file, QStringLiteral("データファイル読み込み"), "art_load", [editor] { editor->art_load(); }},
      separator_in_file,
      {menu_file, {}, nullptr, {}, menu_export},
      separator_in_file,
      {menu_file, QStringLiteral("ドット絵の表示(OS標準表示ソフトで）"), "show_image",
       [editor] { editor->show_image(); }},
      separator_in_file,
      {menu_file, QStringLiteral("終了"), "quit", [] { QCoreApplication::quit(); }},
      {menu_export, QStringLiteral("BMP 形式"), "export_image_file", export_as("bmp")},
      {menu_export, QStringLiteral("PNG 形式"), "export_image_file", export_as("png")},
      {menu_export, QStringLiteral("JPG 形式"), "export_image_file", export_as("jpg")},
      {menu_view, QStringLiteral("拡大(x 1.1)"), "zoom_display", zoom_by(1.1)},
      {menu_view, QStringLiteral("リセット（等倍）"), "zoom_display", zoom_by(1)},
      {menu_view, QStringLiteral("縮小(x 0.9)"), "zoom_display", zoom_by(0.9)},
  };
  // Every command runs through the editor's guard, as its input handlers do.
  for (const MenuEntry& entry : entries) {
    // Tested before the label, since a submenu's entry has an empty label too and would otherwise
    // become a separator.
    if (entry.submenu != nullptr) {
      entry.menu->addMenu(entry.submenu);
    } else if (entry.label.isEmpty()) {
      entry.menu->addSeparator();
    } else {
      // triggered() carries a bool that these handlers do not take, so connect_guarded calls them
      // with no arguments.
      connect_guarded(entry.menu->addAction(entry.label), &QAction::triggered, editor_, editor_->guard(), entry.command,
                      entry.handler);
    }
  }
}

// The least size is applied last and so wins over the room. With natural 800x900, available
// 1024x768 and margins of 1 left, right and below and 30 above, the room is 1022x737 and the
// result 800x737; a least height of 750 would make it 800x750.
QSize fitted_size(QSize natural, QSize least, QSize available, QMargins margins) {
  const QSize room = available - QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
  return natural.boundedTo(room).expandedTo(least);
}

void MainWindow::setVisible(bool visible) {
  // resize() sets WA_Resized, so a size already chosen by fit_to_screen() is kept here.
  if (visible && !testAttribute(Qt::WA_Resized)) {
    ensurePolished();
    resize(sizeHint());
  }
  QMainWindow::setVisible(visible);
}

void MainWindow::show_within_screen() {
  ensurePolished();
  fit_to_screen();
  fit_when_exposed_ = true;
  // Forces the native window into being, so that windowHandle() is not null and the filter is in
  // place before the first expose.
  winId();
  windowHandle()->installEventFilter(this);
  show();
}

void MainWindow::fit_to_screen() {
  const QScreen* shown_on = screen();
  if (shown_on == nullptr) return;
  const QRect available = shown_on->availableGeometry();
  const QMargins margins = windowHandle() != nullptr ? windowHandle()->frameMargins() : QMargins();
  const QSize fitted = fitted_size(sizeHint(), minimumSizeHint(), available.size(), margins);
  if (fitted != size()) resize(fitted);
  // A framed window that reaches past the area moves into it.
  if (isVisible() && !available.contains(frameGeometry())) {
    const QRect frame = frameGeometry();
    // QRect::right() is the last pixel inside, hence the + 1. With an area from 0 to 1919, a frame
    // 800 wide at 1500 moves to 1120. The inner max keeps clamp's bounds in order when the frame
    // is wider than the area, which then aligns their left edges.
    move(std::clamp(frame.left(), available.left(), std::max(available.left(), available.right() + 1 - frame.width())),
         std::clamp(frame.top(), available.top(), std::max(available.top(), available.bottom() + 1 - frame.height())));
  }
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
  if (fit_when_exposed_ && watched == windowHandle() && event->type() == QEvent::Expose && isVisible()) {
    // Cleared first, so the fit happens once and later sizes chosen by the person stay.
    fit_when_exposed_ = false;
    fit_to_screen();
  }
  // The menu bar still takes its Escape, which gives the keyboard back.
  if (watched == menuBar() && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    editor_->guard().run("key_down", [this] { editor_->key_down(Qt::Key_Escape); });
  }
  return QMainWindow::eventFilter(watched, event);
}

}  // namespace tesselka
