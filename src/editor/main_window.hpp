#pragma once

#include <QMainWindow>
#include <QMargins>
#include <QSize>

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

  // Shows the window at its natural size where the available area of its
  // screen holds it, frame included, and fitted into that area where it does
  // not. The frame is known only once the window manager has framed the
  // window, so the fit is made again when the window is first exposed.
  void show_within_screen();
  // A window shown without a size of its own opens at its natural size
  // (Qt's own first size would be at most two thirds of the screen).
  void setVisible(bool visible) override;

 protected:
  // Key presses go to the editor and nowhere else.
  bool event(QEvent* event) override;
  // Escape pressed while the menu bar has the keyboard.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The menus, from one table in menu order; each command runs through the
  // editor's guard.
  void build_menus();
  // Fits the window, frame included, into its screen's available area: only
  // ever smaller than the natural size, never smaller than the least size.
  void fit_to_screen();

  Tesselka* editor_;
  bool fit_when_exposed_ = false;
};

// The size the window opens at: `natural` where `available` holds it with the
// frame's `margins`, else as much of it as the area holds, but at least
// `least`.
QSize fitted_size(QSize natural, QSize least, QSize available, QMargins margins);

}  // namespace tesselka
