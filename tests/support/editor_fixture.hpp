#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

#include <QMainWindow>
#include <QScrollBar>
#include <QTest>

#include "editor/art_canvas.hpp"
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
  ArtCanvas& canvas() { return editor->canvas(); }
  QPoint offset() { return {canvas().scrollbar_x()->value(), canvas().scrollbar_y()->value()}; }

  Cells painted() const {
    Cells cells;
    const Picture& picture = editor->picture();
    for (int row = 0; row < picture.art_height(); ++row) {
      for (int column = 0; column < picture.art_width(); ++column) {
        if (auto cell = picture.art_data().at({column, row})) cells[{column, row}] = cell->text();
      }
    }
    return cells;
  }
  // The canvas shows exactly the picture: every cell in its display colour,
  // the grid, and nothing over them.
  ::testing::AssertionResult shows_picture() {
    return same_pixels(pixels_of(canvas()), expected_view(editor->picture(), offset(), canvas().size()));
  }

  ScriptedDesktop desktop;
  QMainWindow root;
  Tesselka* editor = new Tesselka(root, desktop);
};

}  // namespace tesselka::testing
