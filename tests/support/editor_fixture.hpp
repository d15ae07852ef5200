#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

#include <QTest>

#include "editor/art_canvas.hpp"
#include "editor/main_window.hpp"
#include "editor/tesselka.hpp"
#include "support/expected_view.hpp"
#include "support/scripted_desktop.hpp"
#include "support/widget_helpers.hpp"

namespace tesselka::testing {

// Cells that are not empty, by (column, row), with their colour text.
using Cells = std::map<std::pair<int, int>, std::string>;

// The main window as the program builds it, shown offscreen, with a scripted
// desktop.
class EditorTest : public ::testing::Test {
 protected:
  EditorTest() {
    root.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&root));
  }

  QMenu* menu(const char* name) { return child<QMenu>(root, name); }
  // Chooses a menu entry as a person would.
  void choose(const char* menu_name, const QString& label) {
    QAction* action = action_labelled(*menu(menu_name), label);
    ASSERT_NE(action, nullptr);
    ASSERT_TRUE(action->isEnabled());
    action->trigger();
  }

  Document& document() { return editor->document(); }
  Tool& tool() { return editor->tool(); }
  View& view() { return editor->view(); }
  ArtCanvas& canvas() { return editor->canvas(); }
  // The drawing surface: mouse events go here, in its coordinates.
  QWidget& viewport() { return *canvas().viewport(); }
  QPoint offset() { return canvas().scroll_offset(); }
  // Replaces the picture with an empty one of `size`, as a test's starting
  // point, and redraws.
  void start_picture(PictureSize size) {
    document().art_data = ArtData(size.width, size.height);
    canvas().full_redraw();
  }

  Cells painted() {
    Cells cells;
    for (int row = 0; row < document().art_height(); ++row) {
      for (int column = 0; column < document().art_width(); ++column) {
        if (auto color = document().art_data.at({column, row}).color()) cells[{column, row}] = color->text();
      }
    }
    return cells;
  }
  // The canvas shows exactly the picture: every cell in its display colour,
  // the grid, and nothing over them.
  ::testing::AssertionResult shows_picture() {
    return same_pixels(pixels_of(viewport()), expected_view(document(), view(), offset(), viewport().size()));
  }

  ScriptedDesktop desktop;
  MainWindow root{desktop};
  Tesselka* editor = &root.editor();
};

}  // namespace tesselka::testing
