// The art canvas at a device pixel ratio of 2, read back in device pixels
// from the main window: grid lines are two device pixels of pure black, cells
// are their exact colour right up to the lines, and every line sits within
// half a device pixel of where the zoom puts it.
//
// This binary forces QT_SCALE_FACTOR=2 before the application exists; like
// the other widget tests it picks the offscreen platform unless another is
// set.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <vector>

#include <QApplication>
#include <QBackingStore>
#include <QPixmap>
#include <QTest>

#include "support/editor_fixture.hpp"
#include "support/headless_qt.hpp"

namespace tesselka {
namespace {

constexpr int ratio = 2;
constexpr QRgb black = 0xff000000;
constexpr QRgb white = 0xffffffff;

struct PixelRun {
  int start;
  int length;
  QRgb color;
};

// Runs of equal pixels along device row `y` (or column `x` when `down`).
std::vector<PixelRun> runs(const QImage& image, int index, bool down) {
  std::vector<PixelRun> found;
  const int length = down ? image.height() : image.width();
  for (int i = 0; i < length; ++i) {
    const QRgb pixel = (down ? image.pixel(index, i) : image.pixel(i, index)) | black;
    if (!found.empty() && found.back().color == pixel) {
      ++found.back().length;
    } else {
      found.push_back({i, 1, pixel});
    }
  }
  return found;
}

// Every cell painted except a diagonal left empty, neighbours always in
// different colours, and a background that is neither black nor white.
void paint_cells(Document& document) {
  document.bg_color = ColorText::parse("#3366CC").value();
  for (int row = 0; row < document.art_height(); ++row) {
    for (int column = 0; column < document.art_width(); ++column) {
      if (column == row) continue;
      const std::uint32_t rgb = 0x200000u * static_cast<std::uint32_t>(1 + column % 7) +
                                0x2000u * static_cast<std::uint32_t>(1 + row % 7) + 0x40u;
      document.art_data.set({column, row}, ColorText::from_rgb(rgb));
    }
  }
}

class HidpiTest : public testing::EditorTest {
 protected:
  // The canvas as the main window shows it, in device pixels.
  QImage canvas_pixels() {
    const QPixmap window = root.grab();
    EXPECT_EQ(window.devicePixelRatio(), ratio);
    const QRect area(viewport().mapTo(&root, QPoint(0, 0)) * ratio, viewport().size() * ratio);
    return window.toImage().copy(area).convertToFormat(QImage::Format_RGB32);
  }

  // Checks one scan line through the first cell row (or column, `down`) and
  // returns where each grid line starts, in device pixels.
  std::vector<int> line_starts(const QImage& image, bool down) {
    const int cells = down ? document().art_height() : document().art_width();
    // Two device pixels in: past the first line, inside the first cell.
    const std::vector<PixelRun> found = runs(image, 2, down);
    std::vector<int> starts;
    const auto where = [&](std::size_t i) {
      return ::testing::Message() << (down ? "column" : "row") << " scan, run " << i << " at " << found[i].start;
    };
    EXPECT_EQ(found.size(), 2u * cells + 2) << "lines, cells and the white beyond";
    if (found.size() != 2u * cells + 2) return starts;
    for (int k = 0; k <= cells; ++k) {
      const PixelRun& line = found[2 * k];
      EXPECT_EQ(line.color, black) << where(2 * k);
      EXPECT_EQ(line.length, ratio) << where(2 * k);
      EXPECT_LE(std::abs(line.start - k * view().square_length() * ratio), 0.5) << where(2 * k);
      starts.push_back(line.start);
      if (k < cells) {
        const PixelRun& cell = found[2 * k + 1];
        const CellPos pos = down ? CellPos{0, k} : CellPos{k, 0};
        EXPECT_EQ(cell.color, black | document().display_rgb(pos)) << where(2 * k + 1);
      }
    }
    EXPECT_EQ(found.back().color, white);
    return starts;
  }

  // Every device pixel of the view against the measured line positions: on a
  // line, black; between lines, the cell's display colour; beyond the last
  // line, white.
  void expect_sharp_and_aligned(const QImage& image) {
    ASSERT_EQ(image.size(), QSize(View::cvs_art_length, View::cvs_art_length) * ratio);
    const std::vector<int> columns = line_starts(image, false);
    const std::vector<int> rows = line_starts(image, true);
    ASSERT_FALSE(columns.empty());
    ASSERT_FALSE(rows.empty());
    // Index of the band a device pixel lies in: -2 on a line, -1 beyond the
    // picture, else the cell.
    const auto band = [](const std::vector<int>& starts, int pixel) {
      if (pixel >= starts.back() + ratio) return -1;
      int k = 0;
      while (k + 1 < static_cast<int>(starts.size()) && starts[k + 1] <= pixel) ++k;
      return pixel < starts[k] + ratio ? -2 : k;
    };
    int wrong = 0;
    for (int y = 0; y < image.height(); ++y) {
      const int row = band(rows, y);
      for (int x = 0; x < image.width(); ++x) {
        const int column = band(columns, x);
        QRgb expected = white;
        if (row != -1 && column != -1) {
          expected = row == -2 || column == -2 ? black : black | document().display_rgb({column, row});
        }
        const QRgb actual = image.pixel(x, y) | black;
        if (actual != expected && ++wrong <= 5) {
          ADD_FAILURE() << "device pixel (" << x << ", " << y << ") is #" << std::hex << (actual & 0xffffff)
                        << ", expected #" << (expected & 0xffffff);
        }
      }
    }
    EXPECT_EQ(wrong, 0) << "pixels off";
  }
};

TEST_F(HidpiTest, RunsAtDevicePixelRatioTwo) {
  EXPECT_EQ(root.devicePixelRatio(), ratio);
  EXPECT_EQ(viewport().devicePixelRatio(), ratio);
}

struct ZoomCase {
  double step;
  int steps;
};

void PrintTo(const ZoomCase& c, std::ostream* out) { *out << "zoom " << c.step << "^" << c.steps; }

class HidpiZoomTest : public HidpiTest, public ::testing::WithParamInterface<ZoomCase> {};

TEST_P(HidpiZoomTest, LinesAreTwoBlackDevicePixelsAndCellsMeetThem) {
  paint_cells(document());
  for (int i = 0; i < GetParam().steps; ++i) editor->zoom_display(GetParam().step);
  canvas().full_redraw();
  expect_sharp_and_aligned(canvas_pixels());
}

// Zoom 1 (10 units a cell, 20 device pixels), 1.21 (24.2 device pixels),
// 0.729 (14.58) and the largest, about 2.14 (42.87).
INSTANTIATE_TEST_SUITE_P(Zooms, HidpiZoomTest,
                         ::testing::Values(ZoomCase{1.1, 0}, ZoomCase{1.1, 2}, ZoomCase{0.9, 3},
                                           ZoomCase{1.1, 8}));

// Cells painted one at a time at a fractional zoom, each repainting only its
// own area: what they leave for the screen is as sharp and aligned as a full
// paint, with no seam where one repaint meets the next.
TEST_F(HidpiTest, SingleCellRepaintsLeaveNoSeams) {
  document().bg_color = ColorText::parse("#3366CC").value();
  editor->zoom_display(1.1);
  editor->zoom_display(1.1);
  QTest::qWait(20);
  for (int row = 0; row < document().art_height(); ++row) {
    for (int column = (row % 3); column < document().art_width(); column += 3) {
      const auto red = static_cast<std::uint32_t>(40 + column * 13);
      const auto green = static_cast<std::uint32_t>(40 + row * 13);
      document().art_data.set({column, row}, ColorText::from_rgb(red << 16 | green << 8 | 0x80));
      canvas().draw_cell({column, row});
    }
    QApplication::processEvents();
  }
  QTest::qWait(20);
  // The window's backing store: what the paints left for the screen. (The
  // offscreen platform's grabWindow cuts it to the window's size in logical
  // pixels, a quarter of it at ratio 2.)
  QPaintDevice* store = root.backingStore()->paintDevice();
  ASSERT_EQ(store->devType(), QInternal::Image);
  const QImage& window = *static_cast<QImage*>(store);
  ASSERT_EQ(window.size(), root.size() * ratio);
  const QRect area(viewport().mapTo(&root, QPoint(0, 0)) * ratio, viewport().size() * ratio);
  const QImage on_screen = window.copy(area).convertToFormat(QImage::Format_RGB32);
  expect_sharp_and_aligned(on_screen);
}

}  // namespace
}  // namespace tesselka

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  qputenv("QT_SCALE_FACTOR", "2");
  tesselka::testing::HeadlessQt qt(argv);
  return RUN_ALL_TESTS();
}
