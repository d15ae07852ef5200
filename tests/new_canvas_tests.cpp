/*
 * Drives the new-canvas dialog and the clear command through menus, mouse clicks and key presses,
 * then compares the document, tool, view and drawn pixels with what is expected. A test hands
 * `new_canvas` a callback, which is queued before the menu entry is triggered and acts on the open
 * dialog. Checks inside the callback see the dialog, and checks after `new_canvas` returns see
 * what the command left behind. The fixture starts with painted cells and a changed zoom, so a
 * reset can be told from a state nobody touched.
 */
#include <gtest/gtest.h>

#include <functional>

#include <QAbstractSpinBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <QWindow>

#include "editor/size_spin_box.hpp"
#include "support/color.hpp"
#include "support/editor_fixture.hpp"

namespace tesselka {
namespace {

using testing::Cells;
using testing::child;
using testing::EditorTest;
using testing::on_screen;
using testing::same_pixels;
using testing::when_dialog_opens;

using testing::color;

// Clicks one arrow of a spin box where it is drawn.
void click_arrow(SizeSpinBox& box, QStyle::SubControl arrow) {
  QStyleOptionSpinBox option;
  // Copies the state common to all widgets, such as the rectangle and the layout direction. The
  // fields that only spin boxes have are filled in by hand below.
  option.initFrom(&box);
  option.subControls = QStyle::SC_SpinBoxUp | QStyle::SC_SpinBoxDown;
  // Both steps are marked enabled whatever the value is, since tests also click an arrow when the
  // box is already at the end of its range.
  option.stepEnabled = QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled;
  option.buttonSymbols = box.buttonSymbols();
  option.frame = box.hasFrame();
  const QRect area = box.style()->subControlRect(QStyle::CC_SpinBox, &option, arrow, &box);
  // A failed ASSERT_ returns from this helper only: the calling test is marked as failed but goes
  // on without the click.
  ASSERT_FALSE(area.isEmpty());
  QTest::mouseClick(&box, Qt::LeftButton, {}, area.center());
}

// Reads the line edit inside the box instead of `value()`, so a test can catch a display that
// disagrees with the value.
QString shown_text(SizeSpinBox& box) { return box.findChild<QLineEdit*>()->text(); }

class NewCanvasTest : public EditorTest {
 protected:
  NewCanvasTest() {
    tool().pixel_color = color("#0000ff");
    // Of the two painted cells, (15, 15) is the last one of the starting 16 x 16 picture, and (3,
    // 3) lies under the canvas point (35, 35) both at zoom 1 and at 1.1.
    document().art_data.set({3, 3}, tool().pixel_color);
    document().art_data.set({15, 15}, tool().pixel_color);
    choose("menu_view", "拡大(x 1.1)");
  }

  // Chooses "新規キャンバス" and has `answer` deal with the dialog once it is
  // open; fails if the dialog is still open when the command returns.
  void new_canvas(std::function<void(QDialog&)> answer) {
    // The paints already asked for run first, and not while the answer waits:
    // settling would run it before the dialog opens.
    testing::settle();
    bool answered = false;
    // Queued before the trigger below, because the command does not return until the dialog is
    // closed. The lambda refers to locals of this call, so it has to run before `new_canvas`
    // returns; `answered` confirms that it did.
    when_dialog_opens<QDialog>([&](QDialog& dialog) {
      answered = true;
      // The dialog takes the keyboard from the main window.
      EXPECT_TRUE(QTest::qWaitFor([&dialog] { return QApplication::activeWindow() == &dialog; }));
      answer(dialog);
      // Also reached when an ASSERT_ inside `answer` fails and returns early. Rejecting the dialog
      // lets the command return, so the test fails instead of hanging.
      if (dialog.isVisible()) {
        ADD_FAILURE() << "the dialog is still open";
        dialog.reject();
      }
    });
    QAction* entry = testing::action_labelled(*menu("menu_file"), "新規キャンバス");
    ASSERT_NE(entry, nullptr);
    entry->trigger();
    EXPECT_TRUE(answered);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  }
};

TEST_F(NewCanvasTest, TheDialogHasItsTitleSizeAndWidgetsInPlace) {
  new_canvas([this](QDialog& dialog) {
    EXPECT_EQ(dialog.objectName(), "sub_win");
    EXPECT_EQ(dialog.windowTitle(), "新規キャンバスのサイズ設定");
    EXPECT_EQ(dialog.size(), QSize(240, 180));
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize()) << "fixed size";
    EXPECT_EQ(dialog.windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(dialog.parentWidget(), &root) << "kept above the main window";
    struct Placed {
      const char* name;
      QRect geometry;
      QString text;
    };
    const Placed table[] = {
        {"label_sub1", {10, 10, 100, 40}, "幅（ピクセル）"},
        {"spinbox_x", {150, 10, 80, 40}, "16"},
        {"label_sub2", {10, 50, 100, 40}, "高さ（ピクセル）"},
        {"spinbox_y", {150, 50, 80, 40}, "16"},
        {"button_ok", {20, 120, 80, 40}, "設定"},
        {"button_cancel", {120, 120, 80, 40}, "キャンセル"},
    };
    // A widget matches at most one of the three casts. One of an unexpected class leaves `text`
    // empty, which fails the comparison because each row of the table expects some text.
    for (const Placed& placed : table) {
      auto* widget = child<QWidget>(dialog, placed.name);
      ASSERT_NE(widget, nullptr);
      EXPECT_EQ(widget->geometry(), placed.geometry) << placed.name;
      QString text;
      if (auto* label = qobject_cast<QLabel*>(widget)) text = label->text();
      if (auto* button = qobject_cast<QPushButton*>(widget)) text = button->text();
      if (auto* box = qobject_cast<SizeSpinBox*>(widget)) text = shown_text(*box);
      EXPECT_EQ(text, placed.text) << placed.name;
    }
    dialog.reject();
  });
}

TEST_F(NewCanvasTest, TheSpinBoxesStepThroughTheSizesStopAtBothEndsAndRefuseTyping) {
  new_canvas([](QDialog& dialog) {
    auto& across = *child<SizeSpinBox>(dialog, "spinbox_x");
    auto& down = *child<SizeSpinBox>(dialog, "spinbox_y");
    // Keys are sent to the window, not to a box, so Qt passes them to whichever widget has the
    // focus, as with a real keyboard.
    QWindow* window = dialog.windowHandle();
    ASSERT_NE(window, nullptr);

    // Focus is in the width box: typed text goes nowhere.
    EXPECT_EQ(QApplication::focusWidget(), &across);
    // The digits spell 512, itself one of the sizes, so a box that accepted typing could not hide
    // it by rejecting an invalid number.
    for (Qt::Key digit : {Qt::Key_5, Qt::Key_1, Qt::Key_2}) QTest::keyClick(window, digit);
    QTest::keyClick(window, Qt::Key_Backspace);
    QTest::keyClick(window, Qt::Key_Delete);
    EXPECT_EQ(shown_text(across), "16");
    EXPECT_EQ(across.value(), 16);

    click_arrow(across, QStyle::SC_SpinBoxDown);
    QTest::keyClick(window, Qt::Key_Down);
    EXPECT_EQ(across.value(), 16) << "stops at the smallest";

    // Six clicks lead from 16 to 1024; the seventh and eighth must change nothing.
    QStringList seen;
    for (int i = 0; i < 8; ++i) {
      click_arrow(across, QStyle::SC_SpinBoxUp);
      seen << shown_text(across);
    }
    EXPECT_EQ(seen, QStringList({"32", "64", "128", "256", "512", "1024", "1024", "1024"}));
    QTest::keyClick(window, Qt::Key_Up);
    EXPECT_EQ(across.value(), 1024) << "stops at the largest";
    QTest::keyClick(window, Qt::Key_Down);
    EXPECT_EQ(across.value(), 512) << "the Down key steps too";
    EXPECT_EQ(down.value(), 16) << "the boxes are independent";
    QTest::mouseClick(child<QPushButton>(dialog, "button_ok"), Qt::LeftButton);
  });
  EXPECT_EQ(root.windowTitle(), "Tesselka (512x16)");
}

// The steps are clicks on the up arrow, counted from the value the box opens with. The title
// doubles as the trace label of the case.
struct Confirmed {
  int steps_across;
  int steps_down;
  PictureSize size;
  const char* title;
};

TEST_F(NewCanvasTest, ConfirmingStartsAnEmptyPictureOfThatSizeAtZoomOne) {
  // The cases share one editor, so the second starts from the 32 x 64 picture the first one made.
  // With no clicks it still expects 16 x 16, so the boxes must open at 16, not at the picture's
  // size.
  const Confirmed cases[] = {
      {1, 2, {32, 64}, "Tesselka (32x64)"}, {0, 0, {16, 16}, "Tesselka (16x16)"},  // the current size still empties
  };
  for (const Confirmed& c : cases) {
    SCOPED_TRACE(c.title);
    // Painted and zoomed again in each round, because confirming the previous dialog emptied the
    // picture and reset the zoom.
    document().art_data.set({5, 5}, tool().pixel_color);
    choose("menu_view", "拡大(x 1.1)");
    // Empty cells are drawn in the background colour, not left white.
    document().bg_color = color("#ffff00");
    new_canvas([&c](QDialog& dialog) {
      auto& across = *child<SizeSpinBox>(dialog, "spinbox_x");
      auto& down = *child<SizeSpinBox>(dialog, "spinbox_y");
      for (int i = 0; i < c.steps_across; ++i) click_arrow(across, QStyle::SC_SpinBoxUp);
      for (int i = 0; i < c.steps_down; ++i) click_arrow(down, QStyle::SC_SpinBoxUp);
      QTest::mouseClick(child<QPushButton>(dialog, "button_ok"), Qt::LeftButton);
    });
    EXPECT_EQ(root.windowTitle(), c.title);
    EXPECT_EQ(document().art_width(), c.size.width);
    EXPECT_EQ(document().art_height(), c.size.height);
    EXPECT_TRUE(painted().empty());
    EXPECT_EQ(view().zoom_ratio, 1.0);
    EXPECT_EQ(view().square_length(), 10.0);
    EXPECT_TRUE(shows_picture());
    // At zoom 1 a cell is 10 pixels wide, so this pixel is in cell (3, 3), which was blue before
    // the first round. The mask drops the alpha byte.
    EXPECT_EQ(on_screen(viewport()).pixel(35, 35) & 0xffffff, 0xffff00U);
    EXPECT_EQ(tool().pixel_color.text(), "#0000ff") << "the colours stay";
  }
}

TEST_F(NewCanvasTest, CancelEscapeAndClosingChangeNothing) {
  const std::pair<const char*, std::function<void(QDialog&)>> ways[] = {
      {"キャンセル",
       [](QDialog& dialog) { QTest::mouseClick(child<QPushButton>(dialog, "button_cancel"), Qt::LeftButton); }},
      {"Escape", [](QDialog& dialog) { QTest::keyClick(dialog.windowHandle(), Qt::Key_Escape); }},
      {"window closed", [](QDialog& dialog) { dialog.close(); }},
  };
  // Taken once, before the loop, so changes that build up over the three ways of closing would
  // show as well.
  const Cells cells = painted();
  const QImage shown = on_screen(viewport());
  const double zoom = view().zoom_ratio;
  for (const auto& [way, close] : ways) {
    SCOPED_TRACE(way);
    new_canvas([&close = close](QDialog& dialog) {  // clang 14 captures no structured binding by name
      // Steps the width to 32 first, so that there is a pending choice to throw away.
      click_arrow(*child<SizeSpinBox>(dialog, "spinbox_x"), QStyle::SC_SpinBoxUp);
      close(dialog);
    });
    EXPECT_EQ(root.windowTitle(), "Tesselka (16x16)");
    EXPECT_EQ(document().art_width(), 16);
    EXPECT_EQ(painted(), cells);
    EXPECT_EQ(view().zoom_ratio, zoom);
    EXPECT_TRUE(same_pixels(on_screen(viewport()), shown));
  }
}

TEST_F(NewCanvasTest, TheMainWindowTakesNoInputWhileTheDialogIsOpen) {
  // Leaves a line half drawn, with its first point waiting, so that input leaking through the
  // dialog would have something to complete or cancel.
  click("radio_pen_line");
  press(Qt::LeftButton, QPoint(70, 70));
  ASSERT_TRUE(tool().line_point0.has_value());
  const Cells cells = painted();

  new_canvas([this](QDialog& dialog) {
    // Through the window system, as a person's clicks and keys arrive.
    QWindow* main_window = root.windowHandle();
    // Events sent to the window need its own coordinates, so canvas points are mapped to `root`
    // first.
    const QPoint on_canvas = viewport().mapTo(&root, QPoint(120, 120));
    // At zoom 1.1 a cell is 11 pixels wide, so this click falls in cell (10, 10). The right click
    // below falls in the painted cell (3, 3), as 35 / 11 is 3.18.
    QTest::mouseClick(main_window, Qt::LeftButton, {}, on_canvas);
    QTest::mouseClick(main_window, Qt::RightButton, {}, viewport().mapTo(&root, QPoint(35, 35)));
    QTest::mouseClick(main_window, Qt::LeftButton, {},
                      child<QRadioButton>(root, "radio_pen_dot")->mapTo(&root, QPoint(5, 5)));
    QTest::keyClick(main_window, Qt::Key_Escape);
    EXPECT_TRUE(dialog.isVisible());
    dialog.reject();
  });
  EXPECT_EQ(painted(), cells);
  EXPECT_TRUE(tool().line_point0.has_value());
  EXPECT_EQ(tool().pen_mode, PenMode::line);
}

TEST_F(EditorTest, ClearEmptiesEveryCellAndKeepsSizeZoomColoursAndAWaitingCorner) {
  tool().pixel_color = color("#00aa00");
  document().art_data.set({1, 1}, tool().pixel_color);
  document().art_data.set({15, 15}, tool().pixel_color);
  document().bg_color = color("#ff0000");
  choose("menu_view", "拡大(x 1.1)");
  choose("menu_view", "拡大(x 1.1)");
  // A rectangle waits, its preview showing.
  click("radio_pen_line");
  press(Qt::LeftButton, QPoint(20, 20));
  move_to(QPoint(90, 60));

  choose("menu_file", "キャンバスクリア");  // asks nothing: no answer is queued

  EXPECT_TRUE(painted().empty());
  EXPECT_EQ(document().art_width(), 16);
  EXPECT_EQ(document().art_height(), 16);
  EXPECT_EQ(root.windowTitle(), "Tesselka (16x16)");
  // Two zoom steps give 10 x 1.1 x 1.1, which is 12.1 only up to floating-point rounding.
  EXPECT_NEAR(view().square_length(), 12.1, 1e-9);
  EXPECT_EQ(document().bg_color.text(), "#ff0000");
  EXPECT_EQ(tool().pixel_color.text(), "#00aa00");
  EXPECT_TRUE(tool().line_point0.has_value());
  EXPECT_TRUE(desktop.requests.empty());
  // Every cell shows the background colour, and the preview is gone.
  EXPECT_TRUE(shows_picture());
  // 18 / 12.1 is 1.49, so this pixel is in cell (1, 1). That cell was painted green and is also
  // where the waiting rectangle starts, so leftovers of either would show here.
  EXPECT_EQ(on_screen(viewport()).pixel(18, 18) & 0xffffff, 0xff0000U);
}

}  // namespace
}  // namespace tesselka
