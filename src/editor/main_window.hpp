#pragma once

#include <QMainWindow>

namespace tesselka {

class Desktop;
class Tesselka;

// The program's one window: the editor at its top centre (a larger window
// only adds empty space around it), the menu bar whose commands the editor
// runs, the editor's title, and every key pressed in it handed to the editor.
//
// The window itself holds the keyboard focus (none of its widgets takes
// it), so that the menu bar, which takes the keyboard while a person walks
// its menus, gives it back to the window afterwards; and Escape reaches the
// editor even while the menu bar still has the keyboard.
class MainWindow final : public QMainWindow {
  Q_OBJECT

 public:
  // `desktop` must outlive the window.
  explicit MainWindow(Desktop& desktop);

  Tesselka& editor() const { return *editor_; }

 protected:
  // Key presses go to the editor and nowhere else.
  bool event(QEvent* event) override;
  // Escape pressed while the menu bar has the keyboard.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The menus, from one table in menu order; each command runs through the
  // editor's guard.
  void build_menus();

  Tesselka* editor_;
};

}  // namespace tesselka
