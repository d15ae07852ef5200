// The art canvas at a device pixel ratio of 2, read back in device pixels
// from the main window's backing store: grid lines are two device pixels of
// pure black, cells are their exact colour right up to the lines, and every
// line starts where the zoom puts it, rounded to a device pixel.
//
// This binary forces QT_SCALE_FACTOR=2 before the application exists; like
// the other widget tests it picks the offscreen platform unless another is
// set.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "support/color.hpp"
#include "support/editor_fixture.hpp"
#include "support/headless_qt.hpp"

namespace tesselka {
namespace {

using testing::color;
using testing::on_screen;
using testing::settle;

constexpr int ratio = 2;

// Every cell painted except a diagonal left empty, neighbours always in
// different colours, and a background that is neither black nor white.
void paint_cells(Document& document) {
  document.bg_color = color("#3366CC");
  for (int row = 0; row < document.art_height(); ++row) {
    for (int column = 0; column < document.art_width(); ++column) {
      if (column == row) continue;
      const std::uint32_t rgb = 0x200000u * static_cast<std::uint32_t>(1 + column % 7) +
                                0x2000u * static_cast<std::uint32_t>(1 + row % 7) + 0x40u;
      document.art_data.set({column, row}, ColorText::from_rgb(rgb));
    }
  }
}

using HidpiTest = testing::EditorTest;

TEST_F(HidpiTest, RunsAtDevicePixelRatioTwo) {
  EXPECT_EQ(root.devicePixelRatio(), ratio);
  EXPECT_EQ(viewport().devicePixelRatio(), ratio);
  EXPECT_EQ(on_screen(viewport()).size(), QSize(View::cvs_art_length, View::cvs_art_length) * ratio);
}

struct ZoomCase {
  const char* name;
  double step;
  int steps;
};

void PrintTo(const ZoomCase& c, std::ostream* out) { *out << "zoom " << c.step << "^" << c.steps; }

class HidpiZoomTest : public HidpiTest, public ::testing::WithParamInterface<ZoomCase> {};

TEST_P(HidpiZoomTest, LinesAreTwoBlackDevicePixelsAndCellsMeetThem) {
  paint_cells(document());
  canvas().full_redraw();
  for (int i = 0; i < GetParam().steps; ++i) {
    choose("menu_view", GetParam().step > 1 ? "拡大(x 1.1)" : "縮小(x 0.9)");
  }
  EXPECT_TRUE(shows_picture());
}

// Zoom 1 (10 units a cell, 20 device pixels), 1.21 (24.2 device pixels),
// 0.729 (14.58) and the largest, about 2.14 (42.87).
INSTANTIATE_TEST_SUITE_P(Zooms, HidpiZoomTest,
                         ::testing::Values(ZoomCase{"One", 1.1, 0}, ZoomCase{"InTwice", 1.1, 2},
                                           ZoomCase{"OutThrice", 0.9, 3}, ZoomCase{"Largest", 1.1, 8}),
                         [](const ::testing::TestParamInfo<ZoomCase>& info) { return std::string(info.param.name); });

// Cells painted one at a time at a fractional zoom, each repainting only its
// own area: what they leave on the screen is as sharp and aligned as a full
// paint, with no seam where one repaint meets the next.
TEST_F(HidpiTest, SingleCellRepaintsLeaveNoSeams) {
  document().bg_color = color("#3366CC");
  choose("menu_view", "拡大(x 1.1)");
  choose("menu_view", "拡大(x 1.1)");
  for (int row = 0; row < document().art_height(); ++row) {
    settle();
    for (int column = (row % 3); column < document().art_width(); column += 3) {
      const auto red = static_cast<std::uint32_t>(40 + column * 13);
      const auto green = static_cast<std::uint32_t>(40 + row * 13);
      document().art_data.set({column, row}, ColorText::from_rgb(red << 16 | green << 8 | 0x80));
      canvas().draw_cell({column, row});
    }
  }
  EXPECT_TRUE(shows_picture());
}

}  // namespace
}  // namespace tesselka

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  qputenv("QT_SCALE_FACTOR", "2");
  tesselka::testing::HeadlessQt qt(argv);
  return RUN_ALL_TESTS();
}
