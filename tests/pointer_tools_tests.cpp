#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QRadioButton>
#include <QScrollBar>
#include <QTest>
#include <QWindow>
#include <QWheelEvent>

#include "support/color.hpp"
#include "support/editor_fixture.hpp"

namespace tesselka {
namespace {

using testing::child;
using testing::EditorTest;
using testing::on_screen;
using testing::same_pixels;
using testing::settle;

using testing::color;

using testing::Cells;

// Every cell from one corner to the other, painted `text`.
Cells block(int first_column, int first_row, int last_column, int last_row, const std::string& text) {
  Cells cells;
  for (int row = first_row; row <= last_row; ++row) {
    for (int column = first_column; column <= last_column; ++column) cells[{column, row}] = text;
  }
  return cells;
}

// A view of the picture: its size, zoom steps of 1.1 and scroll offsets.
struct Scene {
  const char* name;
  PictureSize size;
  int zoom_steps;
  QPoint offset;
};

const Scene scenes[] = {
    {"plain", {16, 16}, 0, {0, 0}},
    {"scrolled", {128, 128}, 0, {300, 420}},
    {"zoomed and scrolled", {128, 64}, 2, {250, 90}},
};

class PointerToolTest : public EditorTest {
 protected:
  void show_scene(const Scene& scene) {
    start_picture(scene.size);
    for (int i = 0; i < scene.zoom_steps; ++i) choose("menu_view", "拡大(x 1.1)");
    canvas().horizontalScrollBar()->setValue(scene.offset.x());
    canvas().verticalScrollBar()->setValue(scene.offset.y());
    ASSERT_EQ(offset(), scene.offset);
  }

  void use_rectangles() { click("radio_pen_line"); }
};

TEST_F(PointerToolTest, DotModePaintsTheCellUnderEachPressOnly) {
  for (const Scene& scene : scenes) {
    SCOPED_TRACE(scene.name);
    show_scene(scene);
    tool().pixel_color = color("#12ab34");
    const int column = scene.offset.x() / 10 + 3;
    const int row = scene.offset.y() / 10 + 4;
    press(Qt::LeftButton, at_cell(column, row));
    EXPECT_EQ(painted(), block(column, row, column, row, "#12ab34"));

    // A drag paints only where it was pressed.
    settle();
    QTest::mousePress(&viewport(), Qt::LeftButton, {}, at_cell(column + 2, row));
    move_to(at_cell(column + 3, row + 1));
    move_to(at_cell(column + 5, row + 2));
    QTest::mouseRelease(&viewport(), Qt::LeftButton, {}, at_cell(column + 5, row + 2));
    Cells expected = block(column, row, column, row, "#12ab34");
    expected[{column + 2, row}] = "#12ab34";
    EXPECT_EQ(painted(), expected);
    EXPECT_TRUE(shows_picture());
  }
}

TEST_F(PointerToolTest, PressesBeyondThePictureChangeNothing) {
  tool().pixel_color = color("#000080");
  press(Qt::LeftButton, QPoint(165, 40));  // right of a 16-wide picture
  press(Qt::LeftButton, QPoint(40, 160));  // just below it
  press(Qt::RightButton, QPoint(300, 300));
  EXPECT_TRUE(painted().empty());
  EXPECT_TRUE(shows_picture());
}

TEST_F(PointerToolTest, TwoPressesFillTheRectangleBetweenThemAndDropThePreview) {
  for (const Scene& scene : scenes) {
    SCOPED_TRACE(scene.name);
    show_scene(scene);
    use_rectangles();
    tool().pixel_color = color("#C0ffee");
    const int column = scene.offset.x() / 10;
    const int row = scene.offset.y() / 10;
    press(Qt::LeftButton, at_cell(column + 2, row + 3));
    EXPECT_TRUE(painted().empty()) << "the first press paints nothing";
    move_to(at_cell(column + 6, row));
    press(Qt::LeftButton, at_cell(column + 5, row + 1));
    EXPECT_EQ(painted(), block(column + 2, row + 1, column + 5, row + 3, "#C0ffee"));
    EXPECT_EQ(painted().size(), 12U);
    EXPECT_FALSE(tool().line_point0.has_value());
    EXPECT_TRUE(shows_picture());
    document().art_data.clear();
  }
}

TEST_F(PointerToolTest, TwoPressesOnOneCellPaintThatCell) {
  use_rectangles();
  press(Qt::LeftButton, QPoint(71, 82));
  press(Qt::LeftButton, QPoint(78, 89));
  EXPECT_EQ(painted(), block(7, 8, 7, 8, "#ffffff"));
}

// Counts the double clicks a widget receives.
class DoubleClickCounter final : public QObject {
 public:
  explicit DoubleClickCounter(QWidget& widget) { widget.installEventFilter(this); }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonDblClick) ++count;
    return false;
  }
  int count = 0;
};

// Two presses of a quick hand, both within the double-click time and
// distance, so Qt makes the second one a double click.
struct QuickPresses {
  const char* name;
  bool rectangles;
  Qt::MouseButton button;
  QPoint first;  // viewport positions
  QPoint second;
  Cells before;
  Cells after;
};

const QuickPresses quick_presses[] = {
    {"left on neighbouring cells",
     false,
     Qt::LeftButton,
     {58, 45},
     {61, 45},
     {},
     {{{5, 4}, "#12ab34"}, {{6, 4}, "#12ab34"}}},
    {"right on neighbouring cells",
     false,
     Qt::RightButton,
     {58, 45},
     {61, 45},
     {{{5, 4}, "#ff0000"}, {{6, 4}, "#ff0000"}, {{7, 4}, "#ff0000"}},
     {{{7, 4}, "#ff0000"}}},
    {"left twice on one cell for a rectangle", true, Qt::LeftButton, {71, 82}, {73, 84}, {}, {{{7, 8}, "#12ab34"}}},
};

TEST_F(PointerToolTest, EveryPressCountsHoweverQuick) {
  for (const QuickPresses& c : quick_presses) {
    SCOPED_TRACE(c.name);
    start_picture({16, 16});
    for (const auto& [cell, text] : c.before) document().art_data.set({cell.first, cell.second}, color(text.c_str()));
    canvas().full_redraw();
    click(c.rectangles ? "radio_pen_line" : "radio_pen_dot");
    tool().pixel_color = color("#12ab34");
    settle();

    // Sent as the platform sends a person's presses, one millisecond apart,
    // so Qt's own double-click detection sees them.
    const DoubleClickCounter double_clicks(viewport());
    QWindow* window = root.windowHandle();
    int time = QTest::lastMouseTimestamp + QTest::mouseDoubleClickInterval;
    for (const QPoint position : {c.first, c.second}) {
      const QPointF local = viewport().mapTo(&root, position);
      const QPointF global = window->mapToGlobal(local);
      qt_handleMouseEvent(window, local, global, c.button, c.button, QEvent::MouseButtonPress, {}, ++time);
      qt_handleMouseEvent(window, local, global, {}, c.button, QEvent::MouseButtonRelease, {}, ++time);
    }
    QTest::lastMouseTimestamp = time + QTest::mouseDoubleClickInterval;
    QCoreApplication::processEvents();
    ASSERT_EQ(double_clicks.count, 1) << "the presses did not make a double click";

    EXPECT_EQ(painted(), c.after);
    EXPECT_FALSE(tool().line_point0) << "a rectangle still waits";
    EXPECT_TRUE(shows_picture());
  }
}

TEST_F(PointerToolTest, ARectangleReachingOutsideThePicturePaintsNothingAndEnds) {
  use_rectangles();
  tool().pixel_color = color("#ff0000");
  press(Qt::LeftButton, QPoint(200, 30));  // beyond the right edge: still a corner
  EXPECT_EQ(tool().line_point0, (CanvasPoint{200, 30}));
  move_to(QPoint(50, 50));
  press(Qt::LeftButton, QPoint(50, 50));
  EXPECT_TRUE(painted().empty());
  EXPECT_FALSE(tool().line_point0.has_value());
  EXPECT_TRUE(shows_picture()) << "the preview is gone";
}

TEST_F(PointerToolTest, TheFirstCornerIsMappedWithTheCellLengthOfTheSecondPress) {
  use_rectangles();
  press(Qt::LeftButton, QPoint(65, 65));  // cell (6, 6) at length 10
  choose("menu_view", "拡大(x 1.1)");     // (65, 65) is now in cell (5, 5)
  press(Qt::LeftButton, at_cell(8, 7));
  EXPECT_EQ(painted(), block(5, 5, 8, 7, "#ffffff"));
}

TEST_F(PointerToolTest, RightPressErasesInEitherModeAndLeavesAWaitingRectangle) {
  tool().pixel_color = color("#336699");
  press(Qt::LeftButton, at_cell(1, 1));
  press(Qt::LeftButton, at_cell(9, 9));
  press(Qt::RightButton, at_cell(1, 1));
  EXPECT_EQ(painted(), block(9, 9, 9, 9, "#336699"));

  use_rectangles();
  press(Qt::LeftButton, at_cell(8, 8));
  press(Qt::RightButton, at_cell(9, 9));
  press(Qt::RightButton, at_cell(3, 3));  // erasing an empty cell
  EXPECT_TRUE(painted().empty());
  EXPECT_TRUE(tool().line_point0.has_value());
  EXPECT_TRUE(shows_picture());

  press(Qt::LeftButton, at_cell(10, 10));
  EXPECT_EQ(painted(), block(8, 8, 10, 10, "#336699"));
}

// Pixels of `image` in `rgb`, and their bounding box.
struct ColorSpots {
  int count = 0;
  QRect box;
};

ColorSpots spots_of(const QImage& image, QRgb rgb) {
  ColorSpots spots;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if ((image.pixel(x, y) & 0xffffff) == rgb) {
        ++spots.count;
        spots.box |= QRect(x, y, 1, 1);
      }
    }
  }
  return spots;
}

TEST_F(PointerToolTest, TheDashedPreviewFollowsThePointerUntilTheRectangleEnds) {
  show_scene(scenes[2]);  // zoomed and scrolled
  use_rectangles();
  tool().pixel_color = color("#ff0000");
  press(Qt::LeftButton, QPoint(25, 25));
  EXPECT_EQ(spots_of(on_screen(viewport()), 0xff0000).count, 0) << "no preview before the pointer moves";

  move_to(QPoint(120, 80));
  QImage shown = on_screen(viewport());
  ColorSpots spots = spots_of(shown, 0xff0000);
  // Two pixels wide, from one corner to the other.
  EXPECT_EQ(spots.box, QRect(QPoint(24, 24), QPoint(120, 80)));
  // 3 pixels drawn, 3 left out, along the top edge.
  QString top;
  for (int x = 25; x < 61; ++x) top += (shown.pixel(x, 25) & 0xffffff) == 0xff0000 ? 'R' : '.';
  EXPECT_EQ(top, "RRR...RRR...RRR...RRR...RRR...RRR...");
  EXPECT_EQ(shown.pixel(30, 60) & 0xffffff, document().bg_color.rgb()) << "no fill";

  move_to(QPoint(60, 200));
  spots = spots_of(on_screen(viewport()), 0xff0000);
  EXPECT_EQ(spots.box, QRect(QPoint(24, 24), QPoint(60, 200))) << "the old outline is gone";

  // Moving up and to the left of the first corner turns the rectangle over.
  move_to(QPoint(5, 10));
  EXPECT_EQ(spots_of(on_screen(viewport()), 0xff0000).box, QRect(QPoint(4, 9), QPoint(25, 25)));

  press(Qt::LeftButton, QPoint(5, 10));
  EXPECT_EQ(painted().size(), 4U);
  EXPECT_TRUE(shows_picture());
  move_to(QPoint(100, 100));
  EXPECT_TRUE(shows_picture()) << "no preview once the rectangle is done";
}

// The mode buttons stand for the pen mode, exactly one selected. Escape, or
// either button (the one already selected too), drops a waiting corner and
// its preview.
TEST_F(PointerToolTest, EscapeAndEitherModeButtonDropAWaitingRectangle) {
  const struct {
    const char* name;
    std::function<void()> act;
    PenMode mode_after;
  } ways[] = {
      {"Escape", [this] { key(Qt::Key_Escape); }, PenMode::line},
      {"the rectangle button again", [this] { click("radio_pen_line"); }, PenMode::line},
      {"the dot button", [this] { click("radio_pen_dot"); }, PenMode::dot},
  };
  tool().pixel_color = color("#0000ff");
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    use_rectangles();
    ASSERT_EQ(tool().pen_mode, PenMode::line);
    press(Qt::LeftButton, at_cell(2, 2));
    // Two moves: the pointer may already be where the first one goes.
    move_to(at_cell(5, 5));
    move_to(at_cell(6, 6));
    ASSERT_GT(spots_of(on_screen(viewport()), 0x0000ff).count, 0) << "the preview shows";

    way.act();
    EXPECT_FALSE(tool().line_point0.has_value());
    EXPECT_EQ(tool().pen_mode, way.mode_after);
    EXPECT_EQ(child<QRadioButton>(root, "radio_pen_line")->isChecked(), way.mode_after == PenMode::line);
    EXPECT_EQ(child<QRadioButton>(root, "radio_pen_dot")->isChecked(), way.mode_after == PenMode::dot);
    EXPECT_TRUE(shows_picture()) << "the preview is gone";
    if (way.mode_after == PenMode::line) {
      // The next press starts a new rectangle rather than ending the old one.
      press(Qt::LeftButton, at_cell(9, 9));
      EXPECT_TRUE(painted().empty());
      EXPECT_TRUE(tool().line_point0.has_value());
      key(Qt::Key_Escape);
    }
  }
  EXPECT_TRUE(painted().empty());
}

// A key sent to the open menu, as a person's key reaches it.
void key_to_menu(Qt::Key pressed) {
  QWidget* popup = QApplication::activePopupWidget();
  ASSERT_NE(popup, nullptr) << "no menu is open";
  QTest::keyClick(popup->windowHandle(), pressed);
}

TEST_F(PointerToolTest, EscapeStillDropsAWaitingRectangleAfterTheMenuBarHadTheKeyboard) {
  // Ways the menu bar takes the keyboard and gives it back.
  const auto open_file_menu = [this] {
    auto* bar = child<QMenuBar>(root, "menubar");
    click(bar, Qt::LeftButton, bar->actionGeometry(menu("menu_file")->menuAction()).center());
    ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; }, 5000));
  };
  const std::pair<const char*, std::function<void()>> ways[] = {
      {"a menu closed with Escape",
       [&] {
         open_file_menu();
         key_to_menu(Qt::Key_Escape);
       }},
      {"arrows in a menu, then Escape",
       [&] {
         open_file_menu();
         key_to_menu(Qt::Key_Down);
         key_to_menu(Qt::Key_Down);
         key_to_menu(Qt::Key_Right);  // into the next menu
         key_to_menu(Qt::Key_Escape);
       }},
      {"an Alt tap", [this] { key(Qt::Key_Alt); }},
  };
  for (const auto& [name, act] : ways) {
    SCOPED_TRACE(name);
    root.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&root));
    use_rectangles();
    press(Qt::LeftButton, at_cell(2, 2));
    ASSERT_TRUE(tool().line_point0.has_value());
    act();
    ASSERT_EQ(QApplication::activePopupWidget(), nullptr);
    // The window is active again once its menus are closed, as a window
    // manager has it (the offscreen platform leaves no window active).
    root.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&root));

    key(Qt::Key_Escape);
    EXPECT_FALSE(tool().line_point0.has_value()) << "Escape did not reach the tools";
    // The menu bar has given the keyboard back: keys go to the window, where
    // the menu bar's own keys (arrows, Return) do not reach it.
    EXPECT_EQ(QApplication::focusWidget(), &root);
    // No other key does anything: neither opens a menu nor starts a tool.
    for (Qt::Key pressed : {Qt::Key_Down, Qt::Key_Right, Qt::Key_Return}) {
      key(pressed);
      EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "key " << pressed << " opened a menu";
      if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    }
    press(Qt::LeftButton, at_cell(6, 6));
    EXPECT_TRUE(tool().line_point0.has_value()) << "the press started a new rectangle";
    key(Qt::Key_Escape);
    EXPECT_FALSE(tool().line_point0.has_value());
    EXPECT_TRUE(painted().empty());
  }
}

TEST_F(PointerToolTest, OtherKeysNeitherCancelNorPaint) {
  use_rectangles();
  tool().pixel_color = color("#00ff00");
  press(Qt::LeftButton, at_cell(2, 2));
  const std::optional<CanvasPoint> corner = tool().line_point0;
  ASSERT_TRUE(corner.has_value());
  move_to(at_cell(5, 7));
  const QImage with_preview = on_screen(viewport());
  for (Qt::Key pressed :
       {Qt::Key_Space, Qt::Key_Left, Qt::Key_Up, Qt::Key_Right, Qt::Key_Down, Qt::Key_Return, Qt::Key_Tab, Qt::Key_A}) {
    key(pressed);
    EXPECT_EQ(tool().line_point0, corner) << "key " << pressed;
    EXPECT_EQ(tool().pen_mode, PenMode::line) << "key " << pressed;
    EXPECT_TRUE(child<QRadioButton>(root, "radio_pen_line")->isChecked()) << "key " << pressed;
    EXPECT_TRUE(same_pixels(on_screen(viewport()), with_preview)) << "key " << pressed;
  }
  EXPECT_TRUE(painted().empty());
}

TEST_F(PointerToolTest, ZoomDropsThePreviewButTheCornerWaits) {
  use_rectangles();
  tool().pixel_color = color("#ff00ff");
  press(Qt::LeftButton, QPoint(15, 15));
  move_to(QPoint(80, 80));
  choose("menu_view", "拡大(x 1.1)");
  EXPECT_TRUE(shows_picture());
  move_to(QPoint(90, 90));
  EXPECT_EQ(spots_of(on_screen(viewport()), 0xff00ff).box, QRect(QPoint(14, 14), QPoint(90, 90)));
}

// The wheel is the scroll area's own: turned towards the person it scrolls
// down, tilted it scrolls across, and the view follows.
TEST_F(PointerToolTest, TheWheelScrollsTheView) {
  start_picture({128, 128});
  document().art_data.set({20, 30}, color("#ff0000"));
  const auto turn = [this](QPoint angle) {
    settle();
    QWheelEvent event(QPointF(350, 350), viewport().mapToGlobal(QPointF(350, 350)), QPoint(), angle, Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&viewport(), &event);
  };
  const struct {
    const char* name;
    QPoint angle;
    QPoint moves;  // the sign of the change each way
  } turns[] = {
      {"towards the person", {0, -120}, {0, 1}},
      {"away", {0, 120}, {0, -1}},
      {"tilted right", {-120, 0}, {1, 0}},
      {"tilted left", {120, 0}, {-1, 0}},
  };
  canvas().horizontalScrollBar()->setValue(100);
  canvas().verticalScrollBar()->setValue(100);
  for (const auto& t : turns) {
    SCOPED_TRACE(t.name);
    const QPoint before = offset();
    turn(t.angle);
    const QPoint moved = offset() - before;
    EXPECT_EQ(moved.x() > 0, t.moves.x() > 0);
    EXPECT_EQ(moved.x() < 0, t.moves.x() < 0);
    EXPECT_EQ(moved.y() > 0, t.moves.y() > 0);
    EXPECT_EQ(moved.y() < 0, t.moves.y() < 0);
    EXPECT_TRUE(shows_picture());
  }
}

}  // namespace
}  // namespace tesselka
