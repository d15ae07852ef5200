#pragma once

#include <functional>
#include <memory>

#include <QFrame>

#include "picture/picture.hpp"

class QAction;
class QButtonGroup;
class QGroupBox;
class QLabel;
class QMainWindow;
class QMenu;
class QMenuBar;
class QRadioButton;

namespace tesselka {

class ArtCanvas;
class ColorSwatch;
class Desktop;
class ViewerImages;

// The editor: owns the picture state and every widget of the main window, and
// runs each command and input handler. It lives inside the root window given
// to it, which it furnishes with the title, the menu bar and its key handling.
class Tesselka final : public QFrame {
  Q_OBJECT

 public:
  // `master` becomes this frame's parent and owner; `desktop` must outlive it.
  Tesselka(QMainWindow& master, Desktop& desktop);
  ~Tesselka() override;

  const Picture& picture() const { return picture_; }
  // The state itself, for code that sets up a picture and then redraws (tests,
  // benchmarks).
  Picture& picture() { return picture_; }
  ArtCanvas& canvas() const { return *cvs_art; }

  // "表示" menu: one zoom step (ratio 1.1 or 0.9) or the reset (ratio 1);
  // always redraws the whole canvas. The scroll offsets stay.
  void zoom_display(double ratio);
  // Drops a rectangle's waiting first corner and its preview.
  void reset_pen_mode();

  // "ファイル" menu: asks for a size and starts an empty picture of it at
  // zoom 1; cancelling changes nothing.
  void new_canvas_menu();
  // "ファイル" menu: empties every cell; size, colours, zoom and tool stay.
  void art_clear();

  // "ファイル" menu: asks for a name and writes the data file there.
  void art_save();
  // "ファイル" menu: asks for a data file and, when all of it is sound, takes
  // its size, cells and background; a broken file changes nothing.
  void art_load();
  // Export submenu: asks for a name and writes the picture as an image, one
  // pixel per cell. `fmt` ("bmp", "png" or "jpg") sets the dialog's title and
  // file type; the format written follows the chosen name's extension.
  void export_image_file(const QString& fmt);
  // "ファイル" menu: has the system's image viewer show the picture.
  void show_image();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build_menus();
  void build_left_panel();
  void build_canvas_panel();
  void set_title();
  // Runs `handler` for a menu entry's command through the failure guard.
  QAction* add_command(QMenu* menu, const QString& label, const char* command, std::function<void()> handler);

  // Runs the new-canvas dialog; its answer is left in new_canvas_info.
  void new_canvas();

  void key_down(int key);
  void radio_pen_click(PenMode mode);

  // Pointer tools, given canvas points.
  void on_left_click_cvs_art(CanvasPoint point);
  void on_click_cvs_art_in_dot_mode(CanvasPoint point);
  void on_click_cvs_art_in_line_mode(CanvasPoint point);
  void on_right_click_cvs_art(CanvasPoint point);
  void move_in_cvs_art(CanvasPoint point);

  // The swatches: each asks the colour chooser for its colour.
  void on_click_pixel_color();
  void on_click_bg_color();
  // Asks the chooser; a picked colour goes into `color` and onto `swatch`.
  // Returns whether one was picked.
  bool pick_color(const QString& title, ColorText& color, ColorSwatch& swatch);

  QMainWindow& master_;
  Desktop& desktop_;
  Picture picture_;
  // The images handed to the viewer, removed with the editor.
  std::unique_ptr<ViewerImages> viewer_images_;

  QMenuBar* menubar = nullptr;
  QMenu* menu_file = nullptr;
  QMenu* menu_export = nullptr;
  QMenu* menu_view = nullptr;
  QFrame* frm0 = nullptr;
  QGroupBox* frm0a = nullptr;
  QLabel* label_pixel_color = nullptr;
  ColorSwatch* cvs_pixel_color = nullptr;
  QLabel* label_bg_color = nullptr;
  ColorSwatch* cvs_bg_color = nullptr;
  QGroupBox* frm0b = nullptr;
  QLabel* label_pen_dot = nullptr;
  QRadioButton* radio_pen_dot = nullptr;
  QLabel* label_pen_line = nullptr;
  QRadioButton* radio_pen_line = nullptr;
  QButtonGroup* pen_mode_buttons = nullptr;
  QFrame* frm1 = nullptr;
  ArtCanvas* cvs_art = nullptr;
};

}  // namespace tesselka
