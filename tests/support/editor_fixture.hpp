#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>

#include <QTest>

#include "editor/art_canvas.hpp"
#include "editor/color_swatch.hpp"
#include "editor/main_window.hpp"
#include "editor/tesselka.hpp"
#include "support/expected_view.hpp"
#include "support/screen.hpp"
#include "support/scripted_desktop.hpp"
#include "support/widget_helpers.hpp"

namespace tesselka::testing {

// Cells that are not empty, by (column, row), with their colour text.
using Cells = std::map<std::pair<int, int>, std::string>;

// The main window as the program builds it, shown offscreen, with a scripted
// desktop. Every action below first runs the paints already asked for
// (settle()), so what the screen shows afterwards is what that action asked
// to repaint.
class EditorTest : public ::testing::Test {
 protected:
  EditorTest() {
    root.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&root));
    settle();
  }

  // No failure is shown that the test did not expect (shown_once takes the
  // expected ones).
  void TearDown() override {
    for (const ScriptedDesktop::ShownFailure& failure : desktop.failures) {
      ADD_FAILURE() << "a failure was shown: " << failure.text.toStdString();
    }
  }

  // The command just run showed the person exactly one failure, over the
  // main window, holding each of `words` (what failed, the file, the
  // reason).
  ::testing::AssertionResult shown_once(const QStringList& words) {
    const std::vector<ScriptedDesktop::ShownFailure> shown = std::exchange(desktop.failures, {});
    if (shown.size() != 1) return ::testing::AssertionFailure() << shown.size() << " failures were shown";
    const QString& text = shown.front().text;
    for (const QString& word : words) {
      if (!text.contains(word)) {
        return ::testing::AssertionFailure()
               << "the failure shown was \"" << text.toStdString() << "\", without \"" << word.toStdString() << "\"";
      }
    }
    if (shown.front().parent != &root) return ::testing::AssertionFailure() << "the failure is not over the window";
    return ::testing::AssertionSuccess();
  }

  QMenu* menu(const char* name) { return child<QMenu>(root, name); }
  // Chooses a menu entry as a person would.
  void choose(const char* menu_name, const QString& label) {
    QAction* action = action_labelled(*menu(menu_name), label);
    ASSERT_NE(action, nullptr);
    ASSERT_TRUE(action->isEnabled());
    settle();
    action->trigger();
  }
  // A press and release of `button` at `position` in the canvas viewport.
  void press(Qt::MouseButton button, QPoint position) {
    settle();
    QTest::mousePress(&viewport(), button, {}, position);
    QTest::mouseRelease(&viewport(), button, {}, position);
  }
  // The pointer moves to `position` in the canvas viewport. With no button
  // held, a move to where the last move left the pointer sends no event.
  void move_to(QPoint position) {
    settle();
    QTest::mouseMove(&viewport(), position);
  }
  // A click on a widget of the window; in its middle unless `position` is
  // given.
  void click(QWidget* widget, Qt::MouseButton button = Qt::LeftButton, QPoint position = {}) {
    ASSERT_NE(widget, nullptr);
    settle();
    QTest::mouseClick(widget, button, {}, position);
  }
  void click(const char* name) { click(child<QWidget>(root, name)); }
  // A key pressed in the window, as a person's keys arrive.
  void key(Qt::Key key) {
    settle();
    QTest::keyClick(root.windowHandle(), key);
  }
  ColorSwatch* swatch(const char* name) { return child<ColorSwatch>(root, name); }
  // Presses a swatch, "cvs_pixel_color" or "cvs_bg_color", and answers the
  // colour chooser with `answer` (nothing: cancelled).
  void pick(const char* swatch_name, std::optional<ColorText> answer) {
    desktop.colors.push_back(answer);
    click(swatch(swatch_name), Qt::LeftButton, QPoint(10, 10));
  }

  Document& document() { return editor->document(); }
  Tool& tool() { return editor->tool(); }
  View& view() { return editor->view(); }
  ArtCanvas& canvas() { return editor->canvas(); }
  // The drawing surface: mouse events go here, in its coordinates.
  QWidget& viewport() { return *canvas().viewport(); }
  QPoint offset() { return canvas().scroll_offset(); }
  // Viewport position of the middle of a cell at the current cell length and
  // scroll offsets.
  QPoint at_cell(int column, int row) {
    const double length = view().square_length();
    return QPoint(static_cast<int>((column + 0.5) * length), static_cast<int>((row + 0.5) * length)) - offset();
  }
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
  // The canvas on the screen shows exactly the picture: every cell in its
  // display colour, the grid, and nothing over them.
  ::testing::AssertionResult shows_picture() {
    const int ratio = static_cast<int>(viewport().devicePixelRatio());
    return same_pixels(on_screen(viewport()), expected_view(document(), view(), offset(), viewport().size(), ratio));
  }
  // The colour on the screen at a point of a widget, as 0xRRGGBB.
  QRgb rgb_at(const QWidget& widget, QPoint position) {
    const QImage shown = on_screen(widget);
    return shown.pixel(position * widget.devicePixelRatio()) & 0xffffff;
  }

  ScriptedDesktop desktop;
  MainWindow root{desktop};
  Tesselka* editor = &root.editor();
};

}  // namespace tesselka::testing
