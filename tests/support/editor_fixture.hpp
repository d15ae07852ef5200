#pragma once

#include <gtest/gtest.h>

#include <QMainWindow>
#include <QScrollBar>
#include <QTest>

#include "editor/art_canvas.hpp"
#include "editor/tesselka.hpp"
#include "support/scripted_desktop.hpp"
#include "support/widget_helpers.hpp"

namespace tesselka::testing {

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

  ScriptedDesktop desktop;
  QMainWindow root;
  Tesselka* editor = new Tesselka(root, desktop);
};

}  // namespace tesselka::testing
