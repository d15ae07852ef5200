/*
 * Works the two colour swatches through a whole editor whose desktop is scripted: a test queues
 * the chooser's answer, clicks a swatch, and reads the recorded requests. A picked colour must
 * reach the tool or the document as well as the swatch. A new pixel colour leaves the canvas alone
 * until the next paint, while a new background shows in empty cells without further action.
 * Cancelling leaves all of these as they were.
 */
#include <gtest/gtest.h>

#include <QScrollBar>

#include "editor/color_swatch.hpp"
#include "support/color.hpp"
#include "support/editor_fixture.hpp"

namespace tesselka {
namespace {

using testing::Cells;
using testing::EditorTest;
using testing::on_screen;
using testing::same_pixels;

using testing::color;

using ColourSwatchTest = EditorTest;

TEST_F(ColourSwatchTest, AnyButtonOpensTheChooserWithItsTitleAndTheEditorAsParent) {
  const Qt::MouseButton buttons[] = {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton};
  for (Qt::MouseButton button : buttons) {
    for (const char* name : {"cvs_pixel_color", "cvs_bg_color"}) {
      // An empty answer stands for a cancelled chooser and is queued before the click that asks
      // for it.
      desktop.colors.push_back(std::nullopt);
      QTest::mousePress(swatch(name), button, {}, QPoint(10, 10));
      QTest::mouseRelease(swatch(name), button, {}, QPoint(10, 10));
    }
  }
  // Three buttons on two swatches give six requests, so a press and its release together open one
  // chooser, not two. The pixel swatch is clicked first each time, which puts its requests at the
  // even indexes.
  ASSERT_EQ(desktop.requests.size(), 6U);
  for (std::size_t i = 0; i < desktop.requests.size(); ++i) {
    EXPECT_EQ(desktop.requests[i].kind, "color");
    EXPECT_EQ(desktop.requests[i].title, i % 2 == 0 ? "ピクセルの色" : "背景色") << i;
    EXPECT_EQ(desktop.requests[i].parent, editor) << i;
  }
}

TEST_F(ColourSwatchTest, APickedPixelColourIsUsedForNewPaintOnly) {
  // Paints in the initial white, which looks like the background; painted() still tells this cell
  // from an empty one.
  press(Qt::LeftButton, at_cell(1, 1));
  const QImage canvas_before = on_screen(viewport());

  pick("cvs_pixel_color", color("#ff8000"));
  EXPECT_EQ(tool().pixel_color.text(), "#ff8000");
  EXPECT_EQ(rgb_at(*swatch("cvs_pixel_color"), QPoint(10, 10)), 0xff8000U);
  EXPECT_EQ(rgb_at(*swatch("cvs_pixel_color"), QPoint(3, 3)), 0U) << "outline";
  EXPECT_EQ(rgb_at(*swatch("cvs_bg_color"), QPoint(10, 10)), 0xffffffU);
  EXPECT_TRUE(same_pixels(on_screen(viewport()), canvas_before)) << "painted cells keep their colour";
  EXPECT_EQ(painted(), (Cells{{{1, 1}, "#ffffff"}}));

  press(Qt::LeftButton, QPoint(35, 45));
  EXPECT_EQ(painted(), (Cells{{{1, 1}, "#ffffff"}, {{3, 4}, "#ff8000"}}));

  // A rectangle waiting across a colour change is filled in the new colour.
  click("radio_pen_line");
  // The first press sets one corner at cell (10, 10). The second, at x 115, falls in cell (11,
  // 10), so both cells are filled with the colour picked in between.
  press(Qt::LeftButton, QPoint(105, 105));
  pick("cvs_pixel_color", color("#0000ff"));
  EXPECT_EQ(rgb_at(*swatch("cvs_pixel_color"), QPoint(10, 10)), 0x0000ffU);
  press(Qt::LeftButton, QPoint(115, 105));
  EXPECT_EQ(painted(), (Cells{{{1, 1}, "#ffffff"}, {{3, 4}, "#ff8000"}, {{10, 10}, "#0000ff"}, {{11, 10}, "#0000ff"}}));
  EXPECT_TRUE(shows_picture());
}

TEST_F(ColourSwatchTest, APickedBackgroundShowsAtOnceInEveryEmptyCell) {
  start_picture({128, 64});
  choose("menu_view", "拡大(x 1.1)");
  // At zoom 1.1 a cell is 11 units wide. Viewport x 30 is canvas x 230, and 230 / 11 truncates to
  // column 20; y 30 + 33 = 63 gives row 5.
  canvas().horizontalScrollBar()->setValue(200);
  canvas().verticalScrollBar()->setValue(33);
  tool().pixel_color = color("#0000ff");
  press(Qt::LeftButton, QPoint(30, 30));  // cell (20, 5)
  press(Qt::LeftButton, QPoint(52, 30));  // cell (22, 5)

  pick("cvs_bg_color", color("#ff0000"));
  EXPECT_EQ(document().bg_color.text(), "#ff0000");
  EXPECT_EQ(rgb_at(*swatch("cvs_bg_color"), QPoint(12, 12)), 0xff0000U);
  EXPECT_EQ(rgb_at(*swatch("cvs_bg_color"), QPoint(22, 22)), 0xffffffU)
      << "the square stops at 20 on the larger swatch";
  EXPECT_EQ(tool().pixel_color.text(), "#0000ff");

  EXPECT_TRUE(shows_picture());
  const QImage shown = on_screen(viewport());
  EXPECT_EQ(shown.pixel(30, 30) & 0xffffff, 0x0000ffU) << "painted cells keep their colour";
  EXPECT_EQ(shown.pixel(41, 30) & 0xffffff, 0xff0000U) << "the empty cell between them";
  // Canvas point (600, 633) lies in the empty cell (54, 57), far from the painted ones, so the
  // repaint must reach beyond their surroundings.
  EXPECT_EQ(shown.pixel(400, 600) & 0xffffff, 0xff0000U);
  EXPECT_EQ(shown.pixel(42, 30) & 0xffffff, 0U) << "grid lines stay black";  // canvas x 242: boundary 22

  // An erased cell shows the new background.
  press(Qt::RightButton, QPoint(30, 30));
  EXPECT_EQ(rgb_at(viewport(), QPoint(30, 30)), 0xff0000U);
  EXPECT_TRUE(shows_picture());
}

TEST_F(ColourSwatchTest, CancellingTheChooserChangesNothing) {
  document().art_data.set({2, 2}, color("#123456"));
  // The mixed case would reveal a cancel that rewrote the colour in lower case.
  tool().pixel_color = color("#Abcdef");
  // The cell was set directly in the document, so it must be drawn before the reference image is
  // taken.
  canvas().full_redraw();
  const QImage canvas_before = on_screen(viewport());
  const QImage pixel_before = on_screen(*swatch("cvs_pixel_color"));
  const QImage bg_before = on_screen(*swatch("cvs_bg_color"));

  pick("cvs_pixel_color", std::nullopt);
  pick("cvs_bg_color", std::nullopt);
  // Shows that both choosers did open, so the unchanged state comes from cancelling and not from
  // clicks that missed.
  EXPECT_EQ(desktop.requests.size(), 2U);
  EXPECT_EQ(tool().pixel_color.text(), "#Abcdef");
  EXPECT_EQ(document().bg_color.text(), "#ffffff");
  EXPECT_TRUE(same_pixels(on_screen(*swatch("cvs_pixel_color")), pixel_before));
  EXPECT_TRUE(same_pixels(on_screen(*swatch("cvs_bg_color")), bg_before));
  EXPECT_TRUE(same_pixels(on_screen(viewport()), canvas_before));
}

}  // namespace
}  // namespace tesselka
