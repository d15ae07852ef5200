#pragma once

#include <memory>
#include <optional>

#include <QFrame>

#include "editor/guard.hpp"
#include "picture/document.hpp"
#include "picture/tool.hpp"
#include "picture/view.hpp"

class QButtonGroup;
class QGroupBox;
class QLabel;
class QRadioButton;

namespace tesselka {

class ArtCanvas;
class ColorSwatch;
class Desktop;
class ViewerImages;

// The editor frame: owns the picture, the drawing tool and the view, and the
// widgets of the frame, and runs each command and input handler. The window
// it sits in (MainWindow) builds the menus that call its commands and takes
// its title.
class Tesselka final : public QFrame {
  Q_OBJECT

 public:
  // `desktop` must outlive the editor.
  explicit Tesselka(Desktop& desktop, QWidget* parent = nullptr);
  ~Tesselka() override;

  // The picture, the tool and the view. The mutable ones are for code that
  // sets up a state and then redraws (tests, benchmarks).
  const Document& document() const { return document_; }
  Document& document() { return document_; }
  const Tool& tool() const { return tool_; }
  Tool& tool() { return tool_; }
  const View& view() const { return view_; }
  View& view() { return view_; }
  ArtCanvas& canvas() const { return *ui_.cvs_art; }
  // Runs every command and handler of the editor: a failure is reported on
  // standard error and shown to the person over the editor's window.
  Guard& guard() { return guard_; }

  // "表示" menu: one zoom step (ratio 1.1 or 0.9) or the reset (ratio 1);
  // always redraws the whole canvas. The scroll offsets stay.
  void zoom_display(double ratio);
  // Drops a rectangle's waiting first corner and its preview.
  void reset_pen_mode();
  // A key pressed anywhere in the window: Escape drops a waiting rectangle,
  // every other key does nothing.
  void key_down(int key);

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

 private:
  void build_left_panel();
  void build_canvas_panel();
  void set_title();

  // Runs the new-canvas dialog: the chosen size, or nothing when cancelled.
  std::optional<PictureSize> new_canvas();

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

  Desktop& desktop_;
  Guard guard_;
  Document document_;
  Tool tool_;
  View view_;
  // The image handed to the viewer, in a private folder made at the first
  // show and removed with the editor.
  std::unique_ptr<ViewerImages> viewer_images_;

  // The frame's widgets, each under its object name.
  struct Widgets {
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
  Widgets ui_;
};

}  // namespace tesselka
