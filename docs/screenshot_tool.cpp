// Renders Tesselka's main window, with a sample picture painted through the
// picture's own operations, to the PNG file named on the command line.
#include <array>
#include <cstdio>
#include <string_view>

#include <QApplication>
#include <QPixmap>

#include "editor/art_canvas.hpp"
#include "editor/color_swatch.hpp"
#include "editor/main_window.hpp"
#include "editor/qt_desktop.hpp"
#include "editor/tesselka.hpp"
#include "support/headless_qt.hpp"

namespace {

using tesselka::ColorText;

ColorText color(const char* text) { return ColorText::parse(text).value(); }

// A house, a tree, a cloud and the sun; '.' is an empty cell, which shows the
// background colour (the sky).
constexpr std::array<std::string_view, 32> scene{
    "................................",
    "........................OOOO....",
    "...WWW.................OYYYYO...",
    "..WWWWWW..............OYYYYYYO..",
    ".WWWWWWWW.............OYYYYYYO..",
    "..WWWWWW..............OYYYYYYO..",
    ".......................OYYYYO...",
    "........................OOOO....",
    "............WWWW................",
    "..........WWWWWWWW..............",
    "...........WWWWWW...............",
    "................................",
    "........RR.............LLL......",
    ".......RRRR...........LLLLL.....",
    "......RRRRRR.........LLLLLLL....",
    ".....RRRRRRRR.......LLLLLLLLL...",
    "....RRRRRRRRRR......LLLLLLLLL...",
    "...rrrrrrrrrrrr.....LLLLLLLLL...",
    "....HHHHHHHHHH.......LLLLLLL....",
    "....HBBHHHHBBH........LLLLL.....",
    "....HBBHHHHBBH..........T.......",
    "....HHHHDDHHHH..........T.......",
    "....HHHHDDHHHH..........T.......",
    "GGGGHHHHDDHHHHGGGGGGGGGGTGGGGGGG",
    "GGGGGGGGSSGGGGGGGGGGGGGGGGGGGGGG",
    "GGGGGGGSSGGGGGgGGGGGGGGGGGGgGGGG",
    "GGGGGGSSGGGGGGGGGGGGGgGGGGGGGGGG",
    "GGGGGSSGGGGgGGGGGGGGGGGGGGGGGGGG",
    "GGGGSSGGGGGGGGGGGGGgGGGGGGGGGGgG",
    "gGGSSGGGGGGGGGGgGGGGGGGGGGGGGGGG",
    "gggSSggggggggggggggggggggggggggg",
    "gggggggggggggggggggggggggggggggg",
};

const char* color_of(char key) {
  switch (key) {
    case 'W': return "#FFFFFF";
    case 'Y': return "#FFD93D";
    case 'O': return "#FFB02E";
    case 'G': return "#5DBB63";
    case 'g': return "#3A8F47";
    case 'L': return "#2F7D32";
    case 'T': return "#8B5A2B";
    case 'R': return "#D7263D";
    case 'r': return "#A01D2E";
    case 'H': return "#F4E1C1";
    case 'D': return "#6B3E26";
    case 'B': return "#4FA3E0";
    case 'S': return "#C9B79C";
    default: return nullptr;
  }
}

void paint_scene(tesselka::Document& document, tesselka::Tool& tool) {
  document.art_data = tesselka::ArtData(static_cast<int>(scene[0].size()), static_cast<int>(scene.size()));
  document.bg_color = color("#9BD4F5");
  for (int row = 0; row < static_cast<int>(scene.size()); ++row) {
    for (int column = 0; column < static_cast<int>(scene[row].size()); ++column) {
      if (const char* text = color_of(scene[row][column])) document.art_data.set({column, row}, color(text));
    }
  }
  // The roof's colour stays the pen's.
  tool.pixel_color = color(color_of('R'));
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
