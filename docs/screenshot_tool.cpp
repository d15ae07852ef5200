// Renders Tesselka's main window, with a sample picture painted through the
// picture's own operations, to the PNG file named on the command line.
#include <cstdio>

#include <QApplication>
#include <QPixmap>

#include "editor/art_canvas.hpp"
#include "editor/color_swatch.hpp"
#include "editor/main_window.hpp"
#include "editor/qt_desktop.hpp"
#include "editor/tesselka.hpp"
#include "support/headless_qt.hpp"
#include "support/sample_scene.hpp"

namespace {

using tesselka::ColorText;

ColorText color(const char* text) { return ColorText::parse(text).value(); }

void paint_scene(tesselka::Document& document, tesselka::Tool& tool) {
  document = tesselka::testing::scene_picture();
  // The roof's colour stays the pen's.
  tool.pixel_color = color(tesselka::testing::scene_colour('R'));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: screenshot_tool OUTPUT.png\n", stderr);
    return 2;
  }
  tesselka::testing::HeadlessQt qt(argv);

  tesselka::QtDesktop desktop;
  tesselka::MainWindow root(desktop);
  tesselka::Tesselka* editor = &root.editor();
  paint_scene(editor->document(), editor->tool());
  // Zoom in until the picture nearly fills the view, as a person would.
  for (int step = 0; step < 8; ++step) editor->zoom_display(1.1);
  editor->canvas().full_redraw();
  root.findChild<tesselka::ColorSwatch*>(QStringLiteral("cvs_pixel_color"))
      ->draw_square_with_selected_color(editor->tool().pixel_color);
  root.findChild<tesselka::ColorSwatch*>(QStringLiteral("cvs_bg_color"))
      ->draw_square_with_selected_color(editor->document().bg_color);

  root.show();
  QApplication::processEvents();
  if (!root.grab().save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "screenshot_tool: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
