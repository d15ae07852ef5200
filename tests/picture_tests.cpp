#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <string>

#include "picture/picture.hpp"
#include "support/color.hpp"

namespace tesselka {
namespace {

using testing::color;

int painted_cells(const Picture& picture) {
  int count = 0;
  for (int r = 0; r < picture.art_height(); ++r) {
    for (int c = 0; c < picture.art_width(); ++c) count += picture.art_data().at({c, r}).has_value();
  }
  return count;
}

TEST(PictureTest, StartsEmptySixteenSquareWhiteAtZoomOne) {
  const Picture picture;
  EXPECT_EQ(picture.art_width(), 16);
  EXPECT_EQ(picture.art_height(), 16);
  EXPECT_EQ(painted_cells(picture), 0);
  EXPECT_EQ(picture.pixel_color.text(), "#ffffff");
  EXPECT_EQ(picture.bg_color.text(), "#ffffff");
  EXPECT_EQ(picture.zoom_ratio, 1.0);
  EXPECT_EQ(picture.square_length, 10.0);
  EXPECT_EQ(picture.pen_mode, PenMode::dot);
  EXPECT_FALSE(picture.line_point0.has_value());
  EXPECT_FALSE(picture.new_canvas_info.has_value());
  EXPECT_EQ(Picture::art_lengt_values, (std::array<int, 7>{16, 32, 64, 128, 256, 512, 1024}));
}

TEST(ColorTextTest, KeepsEveryValidTextExactly) {
  for (const char* text : {"#ffffff", "#000000", "#FFaa00", "#0a0B0c", "#ABCDEF", "#123456"}) {
    const auto parsed = ColorText::parse(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    EXPECT_EQ(parsed->text(), text);
    EXPECT_NE(parsed->packed(), 0u) << "a colour must never look like an empty cell";
  }
  EXPECT_EQ(color("#FFaa00").rgb(), 0xffaa00u);
  EXPECT_EQ(color("#ffAA00").rgb(), 0xffaa00u);
  EXPECT_NE(color("#FFaa00"), color("#ffAA00")) << "texts that differ in case stay different";
  EXPECT_EQ(color("#12ab34"), color("#12ab34"));
  EXPECT_EQ(ColorText::from_rgb(0x0aBc12).text(), "#0abc12");
}

TEST(ColorTextTest, RefusesAnythingElse) {
  for (const char* text : {"", "#", "ffffff", "#fffff", "#fffffff", "#gg0000", "#12 456", "red", " #ffffff",
                           "#ffffff ", "0xffffff", "#-12345"}) {
    EXPECT_FALSE(ColorText::parse(text).has_value()) << '"' << text << '"';
  }
}

TEST(ColorTextTest, TakesEveryHexDigitInEveryPlaceAndNoOtherByte) {
  for (int place = 1; place <= 6; ++place) {
    for (int byte = 0; byte < 256; ++byte) {
      std::string text = "#0a0B0c";
      text[place] = static_cast<char>(byte);
      const bool hex = std::isxdigit(byte) != 0;
      const auto parsed = ColorText::parse(text);
      ASSERT_EQ(parsed.has_value(), hex) << "byte " << byte << " at " << place;
      if (hex) {
        ASSERT_EQ(parsed->text(), text);
      }
    }
  }
}

struct CellCase {
  double square_length;
  CanvasPoint point;
  CellPos cell;
  bool in_bounds;  // on a 16 x 16 picture
};

void PrintTo(const CellCase& c, std::ostream* out) {
  *out << "(" << c.point.x << ", " << c.point.y << ") at " << c.square_length;
}

class CellAtTest : public ::testing::TestWithParam<CellCase> {};

TEST_P(CellAtTest, TruncatesTheQuotientTowardZero) {
  const CellCase& c = GetParam();
  Picture picture;
  picture.square_length = c.square_length;
  const CellPos cell = picture.cell_at(c.point);
  EXPECT_EQ(cell, c.cell) << "got (" << cell.column << ", " << cell.row << ")";
  EXPECT_EQ(picture.in_bounds(cell), c.in_bounds);
}

constexpr double huge = 1e300;

INSTANTIATE_TEST_SUITE_P(
    Cases, CellAtTest,
    ::testing::Values(CellCase{10, {0, 0}, {0, 0}, true}, CellCase{10, {9.999, 9.999}, {0, 0}, true},
                    CellCase{10, {155, 0}, {15, 0}, true}, CellCase{10, {160, 0}, {16, 0}, false},
                    CellCase{10, {0, 160}, {0, 16}, false}, CellCase{10, {159.99, 159.99}, {15, 15}, true},
                    CellCase{11, {10.5, 21.5}, {0, 1}, true}, CellCase{11, {11, 22}, {1, 2}, true},
                    // zoom 1.1 twice: 12.100000000000001 per cell
                    CellCase{10 * 1.1 * 1.1, {36.3, 12.1}, {2, 0}, true},
                    CellCase{10 * 1.1 * 1.1, {193.6, 193.59}, {15, 15}, true},
                    CellCase{4.7829690000000015, {76.5, 0}, {15, 0}, true},
                    // toward zero, not down
                    CellCase{10, {-5, -9.9}, {0, 0}, true}, CellCase{10, {-10, 0}, {-1, 0}, false},
                    CellCase{10, {huge, 0}, {std::numeric_limits<int>::max(), 0}, false},
                    CellCase{10, {0, -huge}, {0, std::numeric_limits<int>::min()}, false}));

TEST(PictureTest, BoundsFollowWidthAndHeightSeparately) {
  Picture picture;
  picture.make_empty_grid({16, 1024});
  EXPECT_EQ(picture.art_width(), 16);
  EXPECT_EQ(picture.art_height(), 1024);
  EXPECT_TRUE(picture.in_bounds({15, 1023}));
  EXPECT_FALSE(picture.in_bounds({16, 0}));
  EXPECT_FALSE(picture.in_bounds({0, 1024}));
  EXPECT_FALSE(picture.in_bounds({-1, 0}));
  EXPECT_FALSE(picture.in_bounds({0, -1}));
}

TEST(PictureTest, PaintChangesOneCellAndKeepsItsColour) {
  Picture picture;
  picture.make_empty_grid({16, 32});
  picture.pixel_color = color("#12AB34");
  picture.paint({3, 20});
  picture.pixel_color = color("#000000");
  EXPECT_EQ(painted_cells(picture), 1);
  EXPECT_EQ(picture.art_data().at({3, 20})->text(), "#12AB34");
  EXPECT_FALSE(picture.art_data().at({4, 20}).has_value());
  EXPECT_FALSE(picture.art_data().at({3, 21}).has_value());

  picture.erase({3, 20});
  picture.erase({5, 5});
  EXPECT_EQ(painted_cells(picture), 0);
}

TEST(PictureTest, EmptyCellsShowTheBackgroundColour) {
  Picture picture;
  picture.pixel_color = color("#00ff00");
  picture.paint({1, 1});
  picture.bg_color = color("#FF0000");
  EXPECT_EQ(picture.display_color({0, 0}).text(), "#FF0000");
  EXPECT_EQ(picture.display_color({1, 1}).text(), "#00ff00");
  EXPECT_EQ(picture.display_rgb({0, 0}), 0xff0000u);
  EXPECT_EQ(picture.display_rgb({1, 1}), 0x00ff00u);
}

TEST(PictureTest, ClearEmptiesEveryCellAndKeepsTheRest) {
  Picture picture;
  picture.make_empty_grid({32, 16});
  picture.pixel_color = color("#123456");
  picture.bg_color = color("#654321");
  picture.zoom_by(1.1);
  ASSERT_TRUE(picture.fill_rectangle({0, 0}, {31, 15}));
  picture.clear();
  EXPECT_EQ(painted_cells(picture), 0);
  EXPECT_EQ(picture.art_width(), 32);
  EXPECT_EQ(picture.art_height(), 16);
  EXPECT_EQ(picture.pixel_color.text(), "#123456");
  EXPECT_EQ(picture.bg_color.text(), "#654321");
  EXPECT_EQ(picture.zoom_ratio, 1.1);
}

struct FillCase {
  CellPos corner0;
  CellPos corner1;
  std::optional<CellRect> painted;
};

void PrintTo(const FillCase& c, std::ostream* out) {
  *out << "(" << c.corner0.column << ", " << c.corner0.row << ")-(" << c.corner1.column << ", " << c.corner1.row << ")";
}

class FillRectangleTest : public ::testing::TestWithParam<FillCase> {};

TEST_P(FillRectangleTest, PaintsTheWholeRectangleOrNothing) {
  const FillCase& c = GetParam();
  Picture picture;  // 16 x 16
  picture.pixel_color = color("#0000ff");
  EXPECT_EQ(picture.fill_rectangle(c.corner0, c.corner1), c.painted);
  for (int r = 0; r < 16; ++r) {
    for (int col = 0; col < 16; ++col) {
      const bool inside = c.painted && col >= c.painted->first_column && col <= c.painted->last_column &&
                          r >= c.painted->first_row && r <= c.painted->last_row;
      EXPECT_EQ(picture.art_data().at({col, r}).has_value(), inside) << "cell (" << col << ", " << r << ")";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FillRectangleTest,
    ::testing::Values(FillCase{{5, 5}, {2, 9}, CellRect{2, 5, 5, 9}},  // 20 cells
                    FillCase{{2, 9}, {5, 5}, CellRect{2, 5, 5, 9}}, FillCase{{2, 3}, {5, 1}, CellRect{2, 1, 5, 3}},
                    FillCase{{5, 1}, {2, 3}, CellRect{2, 1, 5, 3}}, FillCase{{7, 7}, {7, 7}, CellRect{7, 7, 7, 7}},
                    FillCase{{15, 15}, {0, 0}, CellRect{0, 0, 15, 15}},
                    // any corner outside paints nothing, not even the cells inside
                    FillCase{{10, 3}, {16, 5}, std::nullopt}, FillCase{{10, 3}, {12, 16}, std::nullopt},
                    FillCase{{-1, 3}, {2, 5}, std::nullopt}, FillCase{{2, 5}, {3, -1}, std::nullopt},
                    FillCase{{20, 20}, {30, 30}, std::nullopt}));

TEST(ZoomTest, StepsStopOnePastEachLimit) {
  Picture picture;
  double expected = 1.0;
  for (int step = 0; step < 8; ++step) expected *= 1.1;
  for (int step = 0; step < 9; ++step) picture.zoom_by(1.1);
  EXPECT_EQ(picture.zoom_ratio, expected);
  EXPECT_NEAR(picture.zoom_ratio, 2.1436, 1e-4);
  EXPECT_EQ(picture.square_length, 10 * expected);

  picture.zoom_by(1);
  EXPECT_EQ(picture.zoom_ratio, 1.0);
  EXPECT_EQ(picture.square_length, 10.0);

  expected = 1.0;
  for (int step = 0; step < 7; ++step) expected *= 0.9;
  for (int step = 0; step < 8; ++step) picture.zoom_by(0.9);
  EXPECT_EQ(picture.zoom_ratio, expected);
  EXPECT_NEAR(picture.square_length, 4.783, 1e-3);
}

TEST(ZoomTest, MixedStepsMultiplyAndOnlyResetReturnsToOne) {
  Picture picture;
  picture.zoom_by(1.1);
  picture.zoom_by(0.9);
  EXPECT_EQ(picture.zoom_ratio, 1.1 * 0.9);
  EXPECT_NE(picture.zoom_ratio, 1.0);
  EXPECT_EQ(picture.square_length, 10 * (1.1 * 0.9));
  picture.zoom_by(1);
  EXPECT_EQ(picture.zoom_ratio, 1.0);
  EXPECT_EQ(picture.square_length, 10.0);
}

}  // namespace
}  // namespace tesselka
