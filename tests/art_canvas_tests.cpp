/*
 * Drives one canvas widget directly and compares what reaches the screen with a reference image
 * and hand-picked pixels. The fixture owns the document and view that the canvas draws from, so a
 * test edits those, calls a drawing routine and then grabs the viewport. The reference is built
 * from the same document, view, scroll offset and viewport size, so both images describe one
 * state. Changing the data draws nothing by itself, and a zoom must be applied before a scroll
 * offset because the scroll range depends on it. Other tests cover pointer coordinates and the
 * limits of the scroll bars.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <QScrollBar>
#include <QTest>

#include "editor/art_canvas.hpp"
#include "support/color.hpp"
#include "support/expected_view.hpp"
#include "support/paint_recorder.hpp"
#include "support/screen.hpp"

namespace tesselka {
namespace {

using testing::covers;
using testing::expected_view;
using testing::on_screen;
using testing::PaintRecorder;
using testing::same_pixels;
using testing::settle;

using testing::color;

// A canvas on its own, over a picture and view the test owns. Each test
// changes the picture or the view, calls one drawing routine, and reads the
// screen: only what that routine asked to repaint is new there.
class ArtCanvasTest : public ::testing::Test {
 protected:
  // The members are built before this body runs, so the canvas is already a child of the host and
  // appears with it. EXPECT is used because a fatal assertion cannot return from a constructor.
  // The final settle lets the first paint finish, so it is not taken for the work of the routine
  // under test.
  ArtCanvasTest() {
    host.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&host));
    settle();
  }

  QWidget& viewport() { return *canvas->viewport(); }
  QScrollBar& across() { return *canvas->horizontalScrollBar(); }
  QScrollBar& down() { return *canvas->verticalScrollBar(); }
  // QScrollBar clamps a value to its current range, so an offset beyond the range is silently
  // reduced; check offset() where the exact position matters.
  void set_offset(int x, int y) {
    across().setValue(x);
    down().setValue(y);
  }
  QPoint offset() const { return canvas->scroll_offset(); }
  QImage shown() { return on_screen(viewport()); }
  QImage expected() { return expected_view(document, view, offset(), viewport().size()); }
  // Replaces the cells only. The background colour stays, and the test must still call a drawing
  // routine.
  void start_picture(PictureSize size) { document.art_data = ArtData(size.width, size.height); }
  // Ratio 1 resets the zoom. Otherwise the steps stop one past the bound: 1.1 seven times gives
  // about 1.949, still below 2, so an eighth step is taken and gives about 2.144. The single
  // redraw comes after the last step.
  void zoom(double ratio, int times) {
    for (int i = 0; i < times; ++i) view.zoom_by(ratio);
    canvas->full_redraw();
  }

  // The document and view are declared before the host, so they are destroyed after it and outlive
  // the canvas that uses them.
  Document document;
  View view;
  QWidget host;
  // The host is the Qt parent and deletes the canvas, so the fixture must not.
  ArtCanvas* canvas = new ArtCanvas(document, view, &host);
};

// QImage::pixel returns the alpha byte too, hence the leading ff.
constexpr QRgb black = 0xff000000;
constexpr QRgb white = 0xffffffff;

struct GridCase {
  PictureSize size;
  // Spot checks, in viewport pixels, that do not lean on the reference view.
  std::vector<std::pair<QPoint, QRgb>> spots;
};

// The grid routine alone repaints the view for a picture of another size.
TEST_F(ArtCanvasTest, GridLinesEndWithThePicture) {
  // At zoom 1 and offset 0 a viewport pixel is a canvas unit. Sixteen cells of 10 put the closing
  // line on pixel 160, so 160 is black and 161 is already outside the picture.
  const GridCase cases[] = {
      // 17 lines each way, each 160 long
      {{16, 16},
       {{{0, 0}, black},
        {{160, 160}, black},
        {{80, 160}, black},
        {{160, 5}, black},
        {{5, 5}, white},
        {{155, 155}, white},
        {{161, 160}, white},
        {{160, 161}, white},
        {{170, 0}, white}}},
      // 33 lines across of length 160, 17 down of length 320
      {{16, 32}, {{{160, 320}, black}, {{5, 320}, black}, {{0, 315}, black}, {{5, 321}, white}, {{161, 5}, white}}},
  };
  for (const GridCase& c : cases) {
    // Finishes any pending paint first, so the new size can only appear through draw_squares.
    settle();
    start_picture(c.size);
    canvas->draw_squares();
    const QImage seen = shown();
    ASSERT_EQ(seen.size(), QSize(700, 700));
    EXPECT_TRUE(same_pixels(seen, expected())) << c.size.width << "x" << c.size.height;
    for (const auto& [spot, color] : c.spots) {
      EXPECT_EQ(seen.pixel(spot), color) << "at (" << spot.x() << ", " << spot.y() << ") of " << c.size.width << "x"
                                         << c.size.height;
    }
  }
}

struct ViewCase {
  const char* name;
  PictureSize size;
  double zoom_step;
  int zoom_steps;
  QPoint offset;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ViewCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const ViewCase& c, std::ostream* out) {
  *out << c.size.width << "x" << c.size.height << " zoom " << c.zoom_step << "^" << c.zoom_steps << " offset "
       << c.offset.x() << "," << c.offset.y();
}

class ArtCanvasViewTest : public ArtCanvasTest, public ::testing::WithParamInterface<ViewCase> {};

TEST_P(ArtCanvasViewTest, ShowsEveryCellAndLineAtEveryZoomAndOffset) {
  const ViewCase& c = GetParam();
  start_picture(c.size);
  // A scattering of colours, with the background differing from white.
  document.bg_color = color("#3366CC");
  // Rows 0, 3 and 6 start at columns 0, 3 and 1, so the painted cells do not line up and empty
  // ones remain between them. The unsigned products wrap, which is well defined, and the mask
  // keeps 24 bits.
  for (int r = 0; r < c.size.height; r += 3) {
    for (int col = r % 5; col < c.size.width; col += 7) {
      document.art_data.set({col, r},
                            ColorText::from_rgb(static_cast<std::uint32_t>(col * 2654435761u + r * 40503u) & 0xffffff));
    }
  }
  // The zoom comes first because its redraw sets the scroll range. For 1024 columns at 1.1^8 the
  // range ends at 21251, which admits the offset 21000; at zoom 1 it would end at 9541.
  zoom(c.zoom_step, c.zoom_steps);
  set_offset(c.offset.x(), c.offset.y());
  // The reference image follows the actual offset, so a clamped one would still match and the case
  // would test another position.
  ASSERT_EQ(offset(), c.offset);
  EXPECT_TRUE(same_pixels(shown(), expected()));
}

// The name becomes part of the test's name, so it must be unique and alphanumeric. Small pictures
// also show the area past their edges: 16 rows at the largest zoom are only about 343 pixels high.
INSTANTIATE_TEST_SUITE_P(Cases, ArtCanvasViewTest,
                         ::testing::Values(ViewCase{"SmallestAtZoomOne", {16, 16}, 1, 1, {0, 0}},
                                           ViewCase{"ZoomedInOnce", {64, 32}, 1.1, 1, {0, 0}},
                                           ViewCase{"LargestZoomScrolled", {64, 32}, 1.1, 8, {5, 17}},
                                           ViewCase{"TallZoomedOutScrolledDown", {128, 256}, 0.9, 7, {0, 333}},
                                           ViewCase{
                                               "LargestPictureZoomedOutScrolled", {1024, 1024}, 0.9, 3, {4000, 2500}},
                                           ViewCase{"WideLargestZoomScrolledRight", {1024, 16}, 1.1, 8, {21000, 0}}),
                         [](const ::testing::TestParamInfo<ViewCase>& info) { return std::string(info.param.name); });

TEST_F(ArtCanvasTest, DrawingACellRepaintsOnlyThatCell) {
  document.art_data.set({3, 2}, color("#FF0000"));
  {
    PaintRecorder recorder(viewport());
    canvas->draw_cell({3, 2});
    settle();
    EXPECT_GT(recorder.paints(), 0);
    // Cell (3, 2) starts at (30, 20). Its side of 10 plus the closing line makes 11 pixels each
    // way. The bounds of 14 below leave a small margin while ruling out a repaint of the whole
    // view.
    EXPECT_TRUE(covers(recorder.painted(), QRect(30, 20, 11, 11))) << "the cell and its outline";
    EXPECT_LE(recorder.painted().boundingRect().width(), 14);
    EXPECT_LE(recorder.painted().boundingRect().height(), 14);
  }
  const QImage seen = shown();
  EXPECT_EQ(seen.pixel(35, 25), 0xffff0000);
  EXPECT_EQ(seen.pixel(31, 21), 0xffff0000);
  EXPECT_EQ(seen.pixel(39, 29), 0xffff0000);
  EXPECT_EQ(seen.pixel(30, 25), black) << "the cell keeps its black outline";
  EXPECT_EQ(seen.pixel(40, 25), black);
  EXPECT_EQ(seen.pixel(45, 25), white);
  EXPECT_TRUE(same_pixels(seen, expected()));
}

TEST_F(ArtCanvasTest, PointerPositionsBecomeCanvasPointsThroughTheScrollOffsets) {
  start_picture({1024, 1024});
  canvas->full_redraw();
  std::vector<CanvasPoint> left;
  std::vector<CanvasPoint> right;
  std::vector<CanvasPoint> moved;
  QObject::connect(canvas, &ArtCanvas::left_pressed, [&left](CanvasPoint point) { left.push_back(point); });
  QObject::connect(canvas, &ArtCanvas::right_pressed, [&right](CanvasPoint point) { right.push_back(point); });
  QObject::connect(canvas, &ArtCanvas::pointer_moved, [&moved](CanvasPoint point) { moved.push_back(point); });

  // Offsets and positions differ between the axes so that a swap would show: 5 + 100 gives 105,
  // then 9 + 250 gives 259.
  set_offset(100, 0);
  QTest::mousePress(&viewport(), Qt::LeftButton, {}, QPoint(5, 5));
  QTest::mouseRelease(&viewport(), Qt::LeftButton, {}, QPoint(5, 5));
  set_offset(100, 250);
  QTest::mousePress(&viewport(), Qt::RightButton, {}, QPoint(7, 9));
  QTest::mouseRelease(&viewport(), Qt::RightButton, {}, QPoint(7, 9));
  QTest::mouseMove(&viewport(), QPoint(40, 60));

  ASSERT_EQ(left.size(), 1U);
  EXPECT_EQ(left[0], (CanvasPoint{105, 5}));
  ASSERT_EQ(right.size(), 1U);
  EXPECT_EQ(right[0], (CanvasPoint{107, 259}));
  // Only the last move is compared, so earlier reported moves do no harm.
  ASSERT_GE(moved.size(), 1U);
  EXPECT_EQ(moved.back(), (CanvasPoint{140, 310}));
}

TEST_F(ArtCanvasTest, ScrollRegionCoversTheWholeZoomedPicture) {
  EXPECT_EQ(canvas->scroll_extent(), QSize(10240, 10240));
  EXPECT_EQ(across().maximum(), 10240 - 700);

  start_picture({1024, 512});
  zoom(1.1, 8);
  // Grid lines fall on rounded units, here 21950 and 10975. The extra 1 makes room for the closing
  // line itself, giving maxima of 21251 and 10276 after the 700 visible pixels are taken off.
  const long right_line = std::lround(1024 * view.square_length());
  const long bottom_line = std::lround(512 * view.square_length());
  ASSERT_GT(right_line, 10240);
  EXPECT_EQ(across().maximum(), right_line + 1 - 700);
  EXPECT_EQ(down().maximum(), std::max(10240L, bottom_line + 1) - 700);

  // Scrolled to the far corner, the last column and its closing line show.
  set_offset(across().maximum(), down().maximum());
  // Pixel 699 is canvas x 21950, the closing line. Pixel 690 is 21941, inside the last column,
  // which begins near 21929.
  const QImage seen = shown();
  EXPECT_EQ(seen.pixel(699, 300), black) << "last vertical line at the right edge";
  EXPECT_EQ(seen.pixel(690, 300), white) << "inside the last column";
  EXPECT_TRUE(same_pixels(seen, expected()));

  // Zooming back out shrinks the range, which pulls the offset in; a smaller
  // offset stays where it was. At zoom 1 the last line of 1024 columns lies
  // on unit 10240, one past the least region.
  zoom(1, 1);
  EXPECT_EQ(across().maximum(), 10241 - 700);
  EXPECT_EQ(across().value(), 10241 - 700);
  EXPECT_EQ(down().maximum(), 10240 - 700);
  set_offset(1234, 567);
  zoom(1.1, 3);
  EXPECT_EQ(offset(), QPoint(1234, 567));
}

}  // namespace
}  // namespace tesselka
