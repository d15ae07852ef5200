/*
 * Checks the main window as a user meets it: icons, menus, labels, swatches, accessible names,
 * layout, scrolling, zoom and the ways to quit. Tests on the EditorTest fixture drive a ready
 * window through menu entries, wheel events and clicks, then compare the document, the view and
 * the pixels on screen. The icon and window size tests do without the fixture, and the one that
 * opens a window builds its own. Tests that resize or show a window call settle() before they read
 * its geometry. The free functions between the tests compare icons, list menu entries, scroll to
 * an end and run the event loop with a time limit.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QIcon>
#include <QImage>
#include <QGroupBox>
#include <QLabel>
#include <QMenuBar>
#include <QProxyStyle>
#include <QStyleOption>
#include <QToolButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QWheelEvent>
#include <QTimer>

#include "editor/color_swatch.hpp"
#include "support/editor_fixture.hpp"
#include "support/color.hpp"
#include "support/paint_recorder.hpp"

namespace tesselka {
namespace {

using testing::child;
using testing::EditorTest;
using testing::on_screen;
using testing::PaintRecorder;
using testing::settle;

// Every window has the program's icon: the very PNGs the desktop's icon
// theme gets, compiled in where Qt's themed icon lookups (a file dialog makes
// dozens) never look.
TEST(WindowIconTest, IsTheInstalledIconInEverySizeOffQtsIconSearchPath) {
  const QIcon icon = QApplication::windowIcon();
  QList<QSize> installed_sizes;
  for (QDirIterator files(TESSELKA_INSTALLED_ICONS, {"tesselka.png"}, QDir::Files, QDirIterator::Subdirectories);
       files.hasNext();) {
    const QImage installed = QImage(files.next()).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    ASSERT_FALSE(installed.isNull());
    installed_sizes << installed.size();
    // Both images are in the same format because QImage's comparison also fails on differing
    // formats, not just on differing pixels.
    EXPECT_EQ(icon.pixmap(installed.size()).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied), installed)
        << installed.width();
  }
  auto sizes = icon.availableSizes();
  // QSize has no order of its own and a directory is listed in no fixed order, so both lists are
  // sorted by width. Comparing them whole also catches a size compiled in but not installed, which
  // the loop above cannot see.
  std::sort(sizes.begin(), sizes.end(), [](QSize a, QSize b) { return a.width() < b.width(); });
  std::sort(installed_sizes.begin(), installed_sizes.end(), [](QSize a, QSize b) { return a.width() < b.width(); });
  EXPECT_EQ(sizes, installed_sizes);

  // Without this path in the list the loop below might have no resource path to look at and would
  // pass having checked nothing.
  ASSERT_TRUE(QIcon::themeSearchPaths().contains(":/icons"));
  for (const QString& path : QIcon::themeSearchPaths() + QIcon::fallbackSearchPaths()) {
    // A leading colon marks a path in the compiled-in resources. Directories on disk may well
    // exist and are left alone.
    if (path.startsWith(':')) {
      EXPECT_FALSE(QDir(path).exists()) << path.toStdString();
    }
  }
}

// The same pixels in every size the icons have and one between, at device
// pixel ratios 1, 1.5 and 2.
::testing::AssertionResult same_icon(const QIcon& icon, const QIcon& expected) {
  if (icon.isNull() != expected.isNull()) return ::testing::AssertionFailure() << "one icon is null";
  if (icon.availableSizes() != expected.availableSizes()) return ::testing::AssertionFailure() << "other sizes";
  // The added 20 x 20 also means that something is compared when an icon reports no sizes at all.
  for (const QSize size : expected.availableSizes() + QList<QSize>{{20, 20}}) {
    for (const qreal ratio : {1.0, 1.5, 2.0}) {
      const QPixmap shown = icon.pixmap(size, ratio);
      const QPixmap wanted = expected.pixmap(size, ratio);
      // The ratio is checked apart from the pixels: equal images with different ratios would be
      // drawn at different sizes.
      if (shown.toImage() != wanted.toImage() || shown.devicePixelRatio() != wanted.devicePixelRatio()) {
        return ::testing::AssertionFailure() << "other pixels at " << size.width() << " and ratio " << ratio;
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// The application's style makes the menu bar's overflow icon late, and it is
// the very icon of the style Qt chose, in either layout direction, on the
// menu bar's own overflow button too.
TEST_F(EditorTest, MenuBarOverflowButtonHasTheChosenStylesIcon) {
  // The cast gives null unless the application's style is a proxy; baseStyle() is then the style
  // it wraps, which serves as the reference.
  const auto* style = qobject_cast<const QProxyStyle*>(QApplication::style());
  ASSERT_NE(style, nullptr);
  const QStyle* chosen = style->baseStyle();
  for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
    QStyleOption option;
    option.direction = direction;
    EXPECT_TRUE(same_icon(style->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton, &option),
                          chosen->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton, &option)))
        << direction;
  }
  // This is the object name Qt itself gives the button that a menu bar shows when its entries do
  // not fit.
  const auto* overflow = child<QToolButton>(*child<QMenuBar>(root, "menubar"), "qt_menubar_ext_button");
  ASSERT_NE(overflow, nullptr);
  EXPECT_TRUE(same_icon(overflow->icon(), chosen->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton)));
}

// A menu's entries as text, with "-" for a separator and "> " before a submenu.
QStringList entries(const QMenu& menu) {
  // Entries keep the menu's order, so comparing the lists checks order and grouping as well as
  // wording. A submenu gives one line only; its own entries need a second call, as for
  // "menu_export" below.
  QStringList out;
  for (QAction* action : menu.actions()) {
    if (action->isSeparator()) {
      out << "-";
    } else if (action->menu() != nullptr) {
      out << "> " + action->text();
    } else {
      out << action->text();
    }
  }
  return out;
}

TEST_F(EditorTest, StartsWithTitleMenusAndPanel) {
  EXPECT_EQ(root.windowTitle(), "Tesselka (16x16)");

  QMenuBar* bar = child<QMenuBar>(root, "menubar");
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(root.menuBar(), bar);
  QStringList titles;
  for (QAction* action : bar->actions()) titles << action->text();
  EXPECT_EQ(titles, QStringList({"ファイル", "表示"}));

  EXPECT_EQ(entries(*menu("menu_file")),
            QStringList({"新規キャンバス", "キャンバスクリア", "-", "データファイル保存", "データファイル読み込み", "-",
                         "> ドット絵のエクスポート（BMP,PNG,JPG）", "-", "ドット絵の表示(OS標準表示ソフトで）", "-",
                         "終了"}));
  EXPECT_EQ(entries(*menu("menu_export")), QStringList({"BMP 形式", "PNG 形式", "JPG 形式"}));
  EXPECT_EQ(entries(*menu("menu_view")), QStringList({"拡大(x 1.1)", "リセット（等倍）", "縮小(x 0.9)"}));
  EXPECT_FALSE(menu("menu_file")->isTearOffEnabled());

  EXPECT_EQ(child<QGroupBox>(root, "frm0a")->title(), "色");
  EXPECT_EQ(child<QGroupBox>(root, "frm0b")->title(), "モード");
  EXPECT_EQ(child<QLabel>(root, "label_pixel_color")->text(), "ピクセル");
  EXPECT_EQ(child<QLabel>(root, "label_bg_color")->text(), "背景");
  EXPECT_EQ(child<QLabel>(root, "label_pen_dot")->text(), "点");
  EXPECT_EQ(child<QLabel>(root, "label_pen_line")->text(), "矩形");

  auto* dot = child<QRadioButton>(root, "radio_pen_dot");
  auto* line = child<QRadioButton>(root, "radio_pen_line");
  EXPECT_TRUE(dot->isChecked());
  EXPECT_FALSE(line->isChecked());
  // The mode names are in the separate labels checked above, so the buttons' own text stays empty.
  EXPECT_TRUE(dot->text().isEmpty());
  EXPECT_TRUE(line->text().isEmpty());
}

TEST_F(EditorTest, SwatchesShowWhiteSquaresOutlinedInBlack) {
  for (const char* name : {"cvs_pixel_color", "cvs_bg_color"}) {
    auto* swatch = child<ColorSwatch>(root, name);
    const QImage shown = on_screen(*swatch);
    // The expected height is the width just measured, so this one comparison demands both the
    // right width, 20 or 25, and a square shape.
    EXPECT_EQ(shown.size(), QSize(std::string(name) == "cvs_pixel_color" ? 20 : 25, shown.width())) << name;
    EXPECT_EQ(shown.pixel(10, 10), 0xffffffff) << name;
    // The outline runs through 3 and 19 on both axes. In the 20 pixel swatch 19 is the last column
    // and row, while (1, 1) lies outside the outline in either swatch.
    EXPECT_EQ(shown.pixel(3, 10), 0xff000000) << name;
    EXPECT_EQ(shown.pixel(19, 10), 0xff000000) << name;
    EXPECT_EQ(shown.pixel(10, 3), 0xff000000) << name;
    EXPECT_EQ(shown.pixel(10, 19), 0xff000000) << name;
    EXPECT_EQ(shown.pixel(1, 1), 0xffffffff) << name;
  }
  EXPECT_EQ(on_screen(*child<ColorSwatch>(root, "cvs_bg_color")).pixel(22, 22), 0xffffffff)
      << "the square does not reach the larger swatch's far edges";
}

TEST_F(EditorTest, ScreenReadersFindANameAndDescriptionForEachTextlessControl) {
  const std::pair<const char*, QString> named[] = {
      {"radio_pen_dot", "点"},  {"radio_pen_line", "矩形"}, {"cvs_pixel_color", "ピクセル"},
      {"cvs_bg_color", "背景"}, {"cvs_art", "キャンバス"},
  };
  for (const auto& [object, name] : named) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(child<QWidget>(root, object));
    ASSERT_NE(accessible, nullptr) << object;
    EXPECT_EQ(accessible->text(QAccessible::Name), name) << object;
    EXPECT_FALSE(accessible->text(QAccessible::Description).isEmpty()) << object;
  }
  // Nothing shown changes: the mode buttons still have no text of their own.
  EXPECT_TRUE(child<QRadioButton>(root, "radio_pen_dot")->text().isEmpty());
  EXPECT_TRUE(child<QRadioButton>(root, "radio_pen_line")->text().isEmpty());
}

TEST_F(EditorTest, LaysOutTheCanvasWithItsScrollBarsAndNothingStretches) {
  auto* frame = child<QWidget>(root, "frm1");
  // A widget's own geometry is relative to its direct parent. Mapping to the frame gives the
  // nested viewport and the scroll bars one coordinate system.
  const auto in_frame = [frame](QWidget* widget) { return QRect(widget->mapTo(frame, QPoint(0, 0)), widget->size()); };
  EXPECT_EQ(in_frame(&viewport()), QRect(10, 10, 700, 700)) << "10 pixels around the drawing surface";
  EXPECT_EQ(canvas().parentWidget(), frame);
  const QRect across = in_frame(child<QWidget>(root, "scrollbar_x"));
  const QRect down = in_frame(child<QWidget>(root, "scrollbar_y"));
  // The 700 pixel viewport with 10 on each side makes 720, which is both the length of each bar
  // and the place where the other one starts.
  EXPECT_EQ(across.left(), 0);
  EXPECT_EQ(across.width(), 720);
  EXPECT_EQ(across.top(), 720);
  EXPECT_EQ(down.top(), 0);
  EXPECT_EQ(down.height(), 720);
  EXPECT_EQ(down.left(), 720);
  EXPECT_GT(child<QWidget>(root, "frm1")->x(), child<QWidget>(root, "frm0")->geometry().right());
  EXPECT_EQ(child<QWidget>(root, "frm0")->pos(), QPoint(5, 5));

  const QRect editor_before = editor->geometry();
  const QSize frame_before = frame->size();
  root.resize(root.width() + 300, root.height() + 200);
  settle();
  // Only sizes are compared, so the editor may move within the larger window but must not grow.
  EXPECT_EQ(editor->size(), editor_before.size());
  EXPECT_EQ(frame->size(), frame_before);
  EXPECT_EQ(viewport().size(), QSize(700, 700));
}

// Turns the mouse wheel over the canvas, `angle` per notch, until the scroll
// bar stops moving; its value then.
int wheel_to_the_end(QWidget& viewport, QScrollBar& bar, QPoint angle) {
  // A notch that moves nothing ends the loop, whether the bar is at its end or ignores the wheel.
  // Callers therefore compare the result with maximum(). The cap keeps a bar that never settles
  // from hanging the test.
  for (int notch = 0; notch < 1000; ++notch) {
    const int before = bar.value();
    const QPointF at(viewport.width() / 2.0, viewport.height() / 2.0);
    QWheelEvent wheel(at, viewport.mapToGlobal(at), QPoint(), angle, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                      false);
    // sendEvent() delivers at once, so the bar's value can be read on the next line without
    // running the event loop.
    QApplication::sendEvent(&viewport, &wheel);
    if (bar.value() == before) break;
  }
  return bar.value();
}

TEST_F(EditorTest, ShrinksWithTheCanvasViewportAndEveryCellStaysReachable) {
  root.resize(760, 480);
  settle();
  EXPECT_EQ(root.size(), QSize(760, 480)) << "a smaller window is honoured";
  // The scroll bars stay beside the viewport, inside the window.
  const QRect window_area = root.rect();
  for (const char* name : {"scrollbar_x", "scrollbar_y"}) {
    auto* bar = child<QWidget>(root, name);
    EXPECT_TRUE(window_area.contains(QRect(bar->mapTo(&root, QPoint(0, 0)), bar->size()))) << name;
  }
  EXPECT_LT(viewport().height(), 700);

  start_picture({1024, 1024});
  tool().pixel_color = testing::color("#3366cc");
  // One step more than the eight that the zoom test finds to have an effect, so the picture is at
  // its largest here.
  for (int step = 0; step < 9; ++step) choose("menu_view", "拡大(x 1.1)");
  QScrollBar& across = *canvas().horizontalScrollBar();
  QScrollBar& down = *canvas().verticalScrollBar();
  EXPECT_EQ(wheel_to_the_end(viewport(), down, QPoint(0, -120)), down.maximum());
  EXPECT_EQ(wheel_to_the_end(viewport(), across, QPoint(-120, 0)), across.maximum());
  // The last grid lines lie inside the viewport, one pixel in from its far
  // edges, and a click just inside them paints the last cell.
  const double length = view().square_length();
  const QPoint last_lines =
      QPoint(static_cast<int>(std::lround(1024 * length)), static_cast<int>(std::lround(1024 * length))) - offset();
  EXPECT_EQ(last_lines, QPoint(viewport().width() - 1, viewport().height() - 1));
  // Two pixels up and left of the crossing is off the grid lines and within cell 1023, the last
  // one counting from zero.
  const QPoint inside = last_lines - QPoint(2, 2);
  press(Qt::LeftButton, inside);
  EXPECT_EQ(painted(), (testing::Cells{{{1023, 1023}, "#3366cc"}}));
  EXPECT_EQ(rgb_at(viewport(), inside), 0x3366ccu) << "the painted cell shows";
  EXPECT_TRUE(shows_picture());
}

TEST(WindowSizeTest, OpensAtTheNaturalSizeWhereTheScreenHoldsItAndWithinTheScreenElsewhere) {
  const QSize natural(867, 753);
  const QSize least(300, 200);
  struct Case {
    QSize available;
    QMargins frame;
    QSize expected;
  } const cases[] = {
      {{1920, 1080}, {1, 22, 1, 1}, natural},
      {{869, 776}, {1, 22, 1, 1}, natural},
      {{1280, 720}, {1, 22, 1, 1}, {867, 697}},
      {{1280, 720}, {}, {867, 720}},
      {{800, 600}, {}, {800, 600}},
      {{200, 100}, {}, least},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fitted_size(natural, least, c.available, c.frame), c.expected)
        << c.available.width() << " x " << c.available.height();
  }
}

TEST(WindowSizeTest, OpensWithinTheScreensAvailableArea) {
  testing::ScriptedDesktop desktop;
  MainWindow window(desktop);
  const QSize natural = window.sizeHint();
  window.show_within_screen();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  settle();
  const QRect available = window.screen()->availableGeometry();
  // On a screen with room for the natural size the checks below would hold without any fitting, so
  // the test stops here instead of passing emptily.
  ASSERT_FALSE(available.contains(QRect(available.topLeft(), natural)))
      << "this test needs a screen smaller than the window";
  EXPECT_TRUE(available.contains(window.frameGeometry()));
  // The frame is measured on the exposed window, since its size comes from the window system.
  // boundedTo() then takes the smaller value for width and height separately.
  const QSize frame = window.frameGeometry().size() - window.size();
  EXPECT_EQ(window.size(), natural.boundedTo(available.size() - frame));
}

TEST_F(EditorTest, NoWidgetOfTheMainWindowTakesKeyboardFocus) {
  for (QWidget* widget : root.findChildren<QWidget*>()) {
    if (widget->window() != &root) continue;  // menus are popups of their own
    EXPECT_EQ(widget->focusPolicy(), Qt::NoFocus)
        << widget->metaObject()->className() << " " << widget->objectName().toStdString();
  }
}

TEST_F(EditorTest, ZoomEntriesStepLimitAndResetRedrawingEachTime) {
  // The cells are written straight into the document instead of being clicked, so the redraw is
  // requested by hand. (3, 4) would show swapped axes, and (15, 15) is the far corner of the 16 x
  // 16 picture.
  document().art_data.set({3, 4}, testing::color("#ff0000"));
  document().art_data.set({15, 15}, testing::color("#0000ff"));
  canvas().full_redraw();
  PaintRecorder recorder(viewport());
  double expected = 1.0;
  for (int step = 1; step <= 9; ++step) {
    const auto whole_before = recorder.whole();
    choose("menu_view", "拡大(x 1.1)");
    // Multiplying step by step repeats the same roundings, which lets the ratio be compared
    // exactly. The ninth step must leave it at 1.1 to the eighth, about 2.1436, yet still redraw.
    if (step <= 8) expected *= 1.1;
    EXPECT_EQ(view().zoom_ratio, expected) << "step " << step;
    EXPECT_TRUE(shows_picture()) << "step " << step;
    EXPECT_GT(recorder.whole(), whole_before) << "step " << step << ": every zoom command redraws";
  }
  EXPECT_NEAR(view().square_length(), 21.436, 1e-3);
  EXPECT_TRUE(shows_picture());

  choose("menu_view", "リセット（等倍）");
  EXPECT_EQ(view().zoom_ratio, 1.0);
  EXPECT_EQ(view().square_length(), 10.0);
  EXPECT_TRUE(shows_picture());

  choose("menu_view", "拡大(x 1.1)");
  choose("menu_view", "縮小(x 0.9)");
  // One step in and one out do not cancel: the ratio is about 0.99, not 1.
  EXPECT_EQ(view().zoom_ratio, 1.1 * 0.9);
  // From 0.99, seven steps give about 0.4735 and an eighth would give about 0.426. The bounds
  // below thus hold only if the later steps change nothing.
  for (int step = 0; step < 9; ++step) choose("menu_view", "縮小(x 0.9)");
  EXPECT_LT(view().zoom_ratio, 0.5);
  EXPECT_GT(view().zoom_ratio, 0.45);
  EXPECT_TRUE(shows_picture());
  choose("menu_view", "リセット（等倍）");
  EXPECT_EQ(view().zoom_ratio, 1.0);
}

TEST_F(EditorTest, ZoomKeepsTheScrollOffsets) {
  // The two offsets differ so that mixing up the axes would show.
  canvas().horizontalScrollBar()->setValue(300);
  canvas().verticalScrollBar()->setValue(45);
  choose("menu_view", "拡大(x 1.1)");
  choose("menu_view", "縮小(x 0.9)");
  choose("menu_view", "リセット（等倍）");
  EXPECT_EQ(offset(), QPoint(300, 45));
}

// Runs the event loop as the program does; a loop still running after a few
// seconds is ended with status 99.
int run_event_loop() {
  // The timer is local, so it is gone once the loop returns and cannot end a later test's loop.
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, [] { QCoreApplication::exit(99); });
  deadline.start(5000);
  return QCoreApplication::exec();
}

TEST_F(EditorTest, QuitEntryEndsTheEventLoopWithStatusZero) {
  document().art_data.set({2, 2}, ColorText());  // unsaved work asks nothing
  // The zero timer fires only once the loop runs. That matters because an exit requested before
  // exec() has no effect, and the loop would then run until the deadline's 99.
  QTimer::singleShot(0, editor, [this] { choose("menu_file", "終了"); });
  EXPECT_EQ(run_event_loop(), 0);
}

TEST_F(EditorTest, ClosingTheWindowEndsTheEventLoopWithStatusZero) {
  QTimer::singleShot(0, &root, [this] { root.close(); });
  EXPECT_EQ(run_event_loop(), 0);
  EXPECT_FALSE(root.isVisible());
}

}  // namespace
}  // namespace tesselka
