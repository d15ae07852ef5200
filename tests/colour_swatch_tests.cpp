#include <gtest/gtest.h>

#include <QRadioButton>
#include <QScrollBar>

#include "editor/color_swatch.hpp"
#include "support/color.hpp"
#include "support/editor_fixture.hpp"

namespace tesselka {
namespace {

using testing::Cells;
using testing::child;
using testing::EditorTest;
using testing::pixels_of;
using testing::same_pixels;

using testing::color;

QRgb rgb_at(QWidget& widget, QPoint at) { return pixels_of(widget).pixel(at) & 0xffffff; }

class ColourSwatchTest : public EditorTest {
 protected:
  ColorSwatch* pixel_swatch() { return child<ColorSwatch>(root, "cvs_pixel_color"); }
  ColorSwatch* bg_swatch() { return child<ColorSwatch>(root, "cvs_bg_color"); }
  void press_canvas(Qt::MouseButton button, QPoint at) {
    QTest::mousePress(&viewport(), button, {}, at);
    QTest::mouseRelease(&viewport(), button, {}, at);
  }
};

TEST_F(ColourSwatchTest, AnyButtonOpensTheChooserWithItsTitleAndTheEditorAsParent) {
  const Qt::MouseButton buttons[] = {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton};
  for (Qt::MouseButton button : buttons) {
    for (ColorSwatch* swatch : {pixel_swatch(), bg_swatch()}) {
      desktop.colors.push_back(std::nullopt);
      QTest::mousePress(swatch, button, {}, QPoint(10, 10));
      QTest::mouseRelease(swatch, button, {}, QPoint(10, 10));
    }
  }
  ASSERT_EQ(desktop.requests.size(), 6U);
  for (std::size_t i = 0; i < desktop.requests.size(); ++i) {
    EXPECT_EQ(desktop.requests[i].kind, "color");
    EXPECT_EQ(desktop.requests[i].title, i % 2 == 0 ? "ピクセルの色" : "背景色") << i;
    EXPECT_EQ(desktop.requests[i].parent, editor) << i;
  }
}

TEST_F(ColourSwatchTest, APickedPixelColourIsUsedForNewPaintOnly) {
  document().art_data.set({1, 1}, ColorText());
  canvas().draw_cell({1, 1});
  const QImage canvas_before = pixels_of(viewport());

  desktop.colors.push_back(color("#ff8000"));
  QTest::mouseClick(pixel_swatch(), Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(tool().pixel_color.text(), "#ff8000");
  EXPECT_EQ(rgb_at(*pixel_swatch(), QPoint(10, 10)), 0xff8000U);
  EXPECT_EQ(rgb_at(*pixel_swatch(), QPoint(3, 3)), 0U) << "outline";
  EXPECT_EQ(rgb_at(*bg_swatch(), QPoint(10, 10)), 0xffffffU);
  EXPECT_TRUE(same_pixels(pixels_of(viewport()), canvas_before)) << "painted cells keep their colour";
  EXPECT_EQ(painted(), (Cells{{{1, 1}, "#ffffff"}}));

  press_canvas(Qt::LeftButton, QPoint(35, 45));
  EXPECT_EQ(painted(), (Cells{{{1, 1}, "#ffffff"}, {{3, 4}, "#ff8000"}}));

  // A rectangle waiting across a colour change is filled in the new colour.
  QTest::mouseClick(child<QRadioButton>(root, "radio_pen_line"), Qt::LeftButton);
  press_canvas(Qt::LeftButton, QPoint(105, 105));
  desktop.colors.push_back(color("#0000ff"));
  QTest::mouseClick(pixel_swatch(), Qt::LeftButton, {}, QPoint(10, 10));
  press_canvas(Qt::LeftButton, QPoint(115, 105));
  EXPECT_EQ(painted(), (Cells{{{1, 1}, "#ffffff"}, {{3, 4}, "#ff8000"}, {{10, 10}, "#0000ff"}, {{11, 10}, "#0000ff"}}));
  EXPECT_TRUE(shows_picture());
}

TEST_F(ColourSwatchTest, APickedBackgroundShowsAtOnceInEveryEmptyCell) {
  start_picture({128, 64});
  choose("menu_view", "拡大(x 1.1)");
  canvas().horizontalScrollBar()->setValue(200);
  canvas().verticalScrollBar()->setValue(33);
  tool().pixel_color = color("#0000ff");
  press_canvas(Qt::LeftButton, QPoint(30, 30));  // cell (20, 5)
  press_canvas(Qt::LeftButton, QPoint(52, 30));  // cell (22, 5)

  desktop.colors.push_back(color("#ff0000"));
  QTest::mouseClick(bg_swatch(), Qt::LeftButton, {}, QPoint(12, 12));
  EXPECT_EQ(document().bg_color.text(), "#ff0000");
  EXPECT_EQ(rgb_at(*bg_swatch(), QPoint(12, 12)), 0xff0000U);
  EXPECT_EQ(rgb_at(*bg_swatch(), QPoint(22, 22)), 0xffffffU) << "the square stops at 20 on the larger swatch";
  EXPECT_EQ(tool().pixel_color.text(), "#0000ff");

  EXPECT_TRUE(shows_picture());
  const QImage shown = pixels_of(viewport());
  EXPECT_EQ(shown.pixel(30, 30) & 0xffffff, 0x0000ffU) << "painted cells keep their colour";
  EXPECT_EQ(shown.pixel(41, 30) & 0xffffff, 0xff0000U) << "the empty cell between them";
  EXPECT_EQ(shown.pixel(400, 600) & 0xffffff, 0xff0000U);
  EXPECT_EQ(shown.pixel(42, 30) & 0xffffff, 0U) << "grid lines stay black";  // canvas x 242: boundary 22

  // An erased cell shows the new background.
  press_canvas(Qt::RightButton, QPoint(30, 30));
  EXPECT_EQ(rgb_at(viewport(), QPoint(30, 30)), 0xff0000U);
  EXPECT_TRUE(shows_picture());
}

TEST_F(ColourSwatchTest, CancellingTheChooserChangesNothing) {
  document().art_data.set({2, 2}, color("#123456"));
  tool().pixel_color = color("#Abcdef");
  canvas().full_redraw();
  const QImage canvas_before = pixels_of(viewport());
  const QImage pixel_before = pixels_of(*pixel_swatch());
  const QImage bg_before = pixels_of(*bg_swatch());

  desktop.colors = {std::nullopt, std::nullopt};
  QTest::mouseClick(pixel_swatch(), Qt::LeftButton, {}, QPoint(10, 10));
  QTest::mouseClick(bg_swatch(), Qt::RightButton, {}, QPoint(10, 10));
  EXPECT_EQ(desktop.requests.size(), 2U);
  EXPECT_EQ(tool().pixel_color.text(), "#Abcdef");
  EXPECT_EQ(document().bg_color.text(), "#ffffff");
  EXPECT_TRUE(same_pixels(pixels_of(*pixel_swatch()), pixel_before));
  EXPECT_TRUE(same_pixels(pixels_of(*bg_swatch()), bg_before));
  EXPECT_TRUE(same_pixels(pixels_of(viewport()), canvas_before));
}

}  // namespace
}  // namespace tesselka
