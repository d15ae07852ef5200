/*
 * Checks the picture model without opening a window: colour texts, cells, the grid that stores
 * them, the document around the grid, and the zoom. `ColorText::parse` decides which texts can
 * become colours, a `Cell` holds one or is empty, and `Document` shows its background colour
 * wherever a cell is empty. `View::cell_at` turns a canvas point into a cell position that may lie
 * outside the picture, so `in_bounds` has to be asked before the grid is touched. Cases that
 * differ only in their numbers are kept in tables and run as parameterized tests.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <string>

#include "picture/document.hpp"
#include "picture/tool.hpp"
#include "picture/view.hpp"
#include "support/color.hpp"

namespace tesselka {
namespace {

using testing::color;

// Counts cells that hold a colour, even one equal to the background, since `is_empty` looks at the
// cell and not at what is shown.
int painted_cells(const Document& document) {
  int count = 0;
  for (int r = 0; r < document.art_height(); ++r) {
    for (int c = 0; c < document.art_width(); ++c) count += !document.art_data.at({c, r}).is_empty();
  }
  return count;
}

TEST(StateTest, StartsEmptySixteenSquareWhiteAtZoomOne) {
  const Document document;
  EXPECT_EQ(document.art_width(), 16);
  EXPECT_EQ(document.art_height(), 16);
  EXPECT_EQ(painted_cells(document), 0);
  EXPECT_EQ(document.bg_color.text(), "#ffffff");
  // The extra parentheses keep the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_EQ(art_lengt_values, (std::array<int, 7>{16, 32, 64, 128, 256, 512, 1024}));

  const Tool tool;
  EXPECT_EQ(tool.pixel_color.text(), "#ffffff");
  EXPECT_EQ(tool.pen_mode, PenMode::dot);
  EXPECT_FALSE(tool.line_point0.has_value());

  const View view;
  EXPECT_EQ(view.zoom_ratio, 1.0);
  EXPECT_EQ(view.square_length(), 10.0);
  EXPECT_EQ(View::cvs_art_length, 700);
}

TEST(ColorTextTest, KeepsEveryValidTextExactly) {
  for (const char* text : {"#ffffff", "#000000", "#FFaa00", "#0a0B0c", "#ABCDEF", "#123456"}) {
    const auto parsed = ColorText::parse(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    // The letters keep their case, so a text can be written back just as it was read.
    EXPECT_EQ(parsed->text(), text);
    EXPECT_FALSE(Cell(*parsed).is_empty()) << "a colour must never look like an empty cell";
    EXPECT_EQ(Cell(*parsed).color(), parsed);
  }
  // Case does not matter to the number but does to equality: both texts give 0xffaa00, yet the
  // colours compare as different.
  EXPECT_EQ(color("#FFaa00").rgb(), 0xffaa00u);
  EXPECT_EQ(color("#ffAA00").rgb(), 0xffaa00u);
  EXPECT_NE(color("#FFaa00"), color("#ffAA00")) << "texts that differ in case stay different";
  EXPECT_NE(Cell(color("#FFaa00")), Cell(color("#ffAA00")));
  EXPECT_EQ(color("#12ab34"), color("#12ab34"));
  // Texts made from a number use lower-case digits, with leading zeros to fill six places.
  EXPECT_EQ(ColorText::from_rgb(0x0aBc12).text(), "#0abc12");
  EXPECT_FALSE(Cell(ColorText::from_rgb(0)).is_empty()) << "black is a colour";
}

// A valid text is a '#' and exactly six hex digits, with nothing before or after. "#-12345" has
// the right length and would get past a number parser that accepts a sign.
TEST(ColorTextTest, RefusesAnythingElse) {
  for (const char* text : {"", "#", "ffffff", "#fffff", "#fffffff", "#gg0000", "#12 456", "red", " #ffffff", "#ffffff ",
                           "0xffffff", "#-12345"}) {
    EXPECT_FALSE(ColorText::parse(text).has_value()) << '"' << text << '"';
  }
}

TEST(ColorTextTest, TakesEveryHexDigitInEveryPlaceAndNoOtherByte) {
  for (int place = 1; place <= 6; ++place) {
    // Counts in an int: an 8-bit counter would wrap from 255 to 0 and the loop would not end.
    // `isxdigit` also needs its argument in this range.
    for (int byte = 0; byte < 256; ++byte) {
      std::string text = "#0a0B0c";
      // Byte 0 stays inside the string, which remains seven characters long, so the parser must
      // not stop there. Bytes from 128 up become negative where char is signed.
      text[place] = static_cast<char>(byte);
      const bool hex = std::isxdigit(byte) != 0;
      const auto parsed = ColorText::parse(text);
      // ASSERT_ stops at the first wrong byte instead of reporting up to 6 x 256 failures.
      ASSERT_EQ(parsed.has_value(), hex) << "byte " << byte << " at " << place;
      if (hex) {
        ASSERT_EQ(parsed->text(), text);
      }
    }
  }
}

TEST(CellTest, AnEmptyCellHasNoColourAndShowsTheBackground) {
  const Cell empty;
  EXPECT_TRUE(empty.is_empty());
  EXPECT_FALSE(empty.color().has_value());
  // `display_rgb` falls back to the background only for an empty cell; the painted one below
  // ignores it.
  EXPECT_EQ(display_rgb(empty, color("#FF0000")), 0xff0000u);

  const Cell painted(color("#00Ff00"));
  EXPECT_FALSE(painted.is_empty());
  EXPECT_EQ(painted.rgb(), 0x00ff00u);
  EXPECT_EQ(painted.color()->text(), "#00Ff00");
  EXPECT_EQ(display_rgb(painted, color("#FF0000")), 0x00ff00u);
}

struct CellCase {
  const char* name;
  double zoom_ratio;
  CanvasPoint point;
  CellPos cell;
  bool in_bounds;  // on a 16 x 16 picture
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// `CellCase`. Without it a failure would print the raw bytes of the case.
void PrintTo(const CellCase& c, std::ostream* out) {
  *out << "(" << c.point.x << ", " << c.point.y << ") at zoom " << c.zoom_ratio;
}

class CellAtTest : public ::testing::TestWithParam<CellCase> {};

TEST_P(CellAtTest, TruncatesTheQuotientTowardZero) {
  const CellCase& c = GetParam();
  View view;
  view.zoom_ratio = c.zoom_ratio;
  const CellPos cell = view.cell_at(c.point);
  EXPECT_EQ(cell, c.cell) << "got (" << cell.column << ", " << cell.row << ")";
  // A default document is 16 x 16, the size the `in_bounds` column of the table assumes.
  EXPECT_EQ(Document().in_bounds(cell), c.in_bounds);
}

// Even divided by the cell size this is far beyond int. Converting such a double to int is
// undefined behaviour, so `cell_at` has to limit it first; the table expects the largest or
// smallest int.
constexpr double huge = 1e300;

// The column is x divided by the cell size, with the fraction dropped. At zoom 1.1 a cell is 11
// pixels, so 21.5 / 11 = 1.95 gives 1. At zoom 1, -9.9 / 10 gives 0 and counts as inside, while
// -10 / 10 gives -1 and does not. The names become test names, so they must be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, CellAtTest,
    ::testing::Values(CellCase{"Origin", 1, {0, 0}, {0, 0}, true},
                      CellCase{"JustBeforeTheFirstLine", 1, {9.999, 9.999}, {0, 0}, true},
                      CellCase{"LastColumn", 1, {155, 0}, {15, 0}, true},
                      CellCase{"PastTheLastColumn", 1, {160, 0}, {16, 0}, false},
                      CellCase{"PastTheLastRow", 1, {0, 160}, {0, 16}, false},
                      CellCase{"LastCell", 1, {159.99, 159.99}, {15, 15}, true},
                      CellCase{"ZoomedInBeforeTheLines", 1.1, {10.5, 21.5}, {0, 1}, true},
                      CellCase{"ZoomedInOnTheLines", 1.1, {11, 22}, {1, 2}, true},
                      // zoom 1.1 twice: 12.100000000000001 per cell
                      CellCase{"ZoomedInTwiceOnALine", 1.1 * 1.1, {36.3, 12.1}, {2, 0}, true},
                      CellCase{"ZoomedInTwiceLastCell", 1.1 * 1.1, {193.6, 193.59}, {15, 15}, true},
                      CellCase{"ZoomedOutLastColumn", 0.47829690000000015, {76.5, 0}, {15, 0}, true},
                      // toward zero, not down
                      CellCase{"NegativeWithinOneCell", 1, {-5, -9.9}, {0, 0}, true},
                      CellCase{"NegativeOneCell", 1, {-10, 0}, {-1, 0}, false},
                      CellCase{"HugeRight", 1, {huge, 0}, {std::numeric_limits<int>::max(), 0}, false},
                      CellCase{"HugeUp", 1, {0, -huge}, {0, std::numeric_limits<int>::min()}, false}),
    [](const ::testing::TestParamInfo<CellCase>& info) { return std::string(info.param.name); });

TEST(DocumentTest, BoundsFollowWidthAndHeightSeparately) {
  // Very different sides make a mix-up of width and height visible: row 1023 is valid here, but
  // column 16 is not.
  const Document document(ArtData(16, 1024), ColorText());
  EXPECT_EQ(document.art_width(), 16);
  EXPECT_EQ(document.art_height(), 1024);
  EXPECT_TRUE(document.in_bounds({15, 1023}));
  EXPECT_FALSE(document.in_bounds({16, 0}));
  EXPECT_FALSE(document.in_bounds({0, 1024}));
  EXPECT_FALSE(document.in_bounds({-1, 0}));
  EXPECT_FALSE(document.in_bounds({0, -1}));
}

TEST(DocumentTest, SetChangesOneCellAndKeepsItsColourText) {
  Document document(ArtData(16, 32), ColorText());
  // Row 20 is beyond the width of 16, so swapped coordinates would not go unnoticed.
  document.art_data.set({3, 20}, color("#12AB34"));
  EXPECT_EQ(painted_cells(document), 1);
  EXPECT_EQ(document.art_data.at({3, 20}).color()->text(), "#12AB34");
  EXPECT_TRUE(document.art_data.at({4, 20}).is_empty());
  EXPECT_TRUE(document.art_data.at({3, 21}).is_empty());
  EXPECT_EQ(document.art_data.row(20)[3], Cell(color("#12AB34")));

  document.art_data.erase({3, 20});
  // Erasing a cell that is already empty is allowed and changes nothing.
  document.art_data.erase({5, 5});
  EXPECT_EQ(painted_cells(document), 0);
}

TEST(DocumentTest, EmptyCellsShowTheBackgroundColour) {
  Document document;
  document.art_data.set({1, 1}, color("#00ff00"));
  document.bg_color = color("#FF0000");
  EXPECT_EQ(document.display_rgb({0, 0}), 0xff0000u);
  EXPECT_EQ(document.display_rgb({1, 1}), 0x00ff00u);
}

TEST(DocumentTest, ClearEmptiesEveryCellAndKeepsTheSizeAndBackground) {
  Document document(ArtData(32, 16), color("#654321"));
  // Both corners belong to the rectangle, so (0, 0) to (31, 15) covers all 512 cells.
  ASSERT_TRUE(document.fill_rectangle({0, 0}, {31, 15}, color("#123456")));
  ASSERT_EQ(painted_cells(document), 32 * 16);
  document.art_data.clear();
  EXPECT_EQ(painted_cells(document), 0);
  EXPECT_EQ(document.art_width(), 32);
  EXPECT_EQ(document.art_height(), 16);
  EXPECT_EQ(document.bg_color.text(), "#654321");
}

TEST(ArtDataTest, RefusesASizeWithoutCellsOrCellsOfTheWrongCount) {
  EXPECT_THROW(ArtData(0, 16), std::invalid_argument);
  EXPECT_THROW(ArtData(16, -1), std::invalid_argument);
  EXPECT_THROW(ArtData(2, 2, std::vector<Cell>(3)), std::invalid_argument);
  // Default-made cells are empty, so four of them equal a fresh 2 x 2 grid.
  EXPECT_EQ(ArtData(2, 2, std::vector<Cell>(4)), ArtData(2, 2));
}

// A position outside the grid would reach a cell of another row, or memory
// past the last cell; a debug build stops there instead.
TEST(ArtDataDeathTest, APositionOutsideTheGridStopsADebugBuild) {
#ifdef NDEBUG
  GTEST_SKIP() << "assertions are compiled out of this build (NDEBUG)";
#else
  ArtData cells(16, 8);
  const char* const assertion = "Assertion .* failed";
  // Counted row by row in a grid 16 wide, (16, 0) would land on the first cell of row 1 and (-1,
  // 1) on the last of row 0: valid memory, but the wrong cell. The other three would fall before
  // or after the 128 cells.
  for (const CellPos pos : {CellPos{16, 0}, CellPos{-1, 1}, CellPos{0, 8}, CellPos{0, -1}, CellPos{15, 200}}) {
    SCOPED_TRACE(::testing::Message() << "cell (" << pos.column << ", " << pos.row << ")");
    // EXPECT_DEATH runs its statement in a child process, so `cells` in this process stays as it
    // was.
    EXPECT_DEATH(cells.set(pos, color("#0000ff")), assertion);
    EXPECT_DEATH(cells.erase(pos), assertion);
    EXPECT_DEATH((void)cells.at(pos), assertion);
  }
  EXPECT_DEATH((void)cells.row(8), assertion);
  // A `CellRect` lists first column, first row, last column and last row, the last ones included.
  // Column 16 here and row 8 in the next line are each one too far.
  EXPECT_DEATH(cells.fill({0, 0, 16, 0}, color("#0000ff")), assertion);
  EXPECT_DEATH(cells.fill({0, 7, 0, 8}, color("#0000ff")), assertion);
  // The last cell of each side is inside.
  cells.set({15, 7}, color("#0000ff"));
  cells.fill({0, 0, 15, 7}, color("#00ff00"));
  EXPECT_EQ(cells.at({15, 7}), Cell(color("#00ff00")));
#endif
}

// `painted` is the rectangle with its corners put in order, or nullopt when nothing may be
// painted.
struct FillCase {
  const char* name;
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
  Document document;  // 16 x 16
  EXPECT_EQ(document.fill_rectangle(c.corner0, c.corner1, color("#0000ff")), c.painted);
  for (int r = 0; r < 16; ++r) {
    for (int col = 0; col < 16; ++col) {
      // Without a rectangle this is false for each cell, so the loop then demands an untouched
      // picture.
      const bool inside = c.painted && col >= c.painted->first_column && col <= c.painted->last_column &&
                          r >= c.painted->first_row && r <= c.painted->last_row;
      EXPECT_EQ(!document.art_data.at({col, r}).is_empty(), inside) << "cell (" << col << ", " << r << ")";
    }
  }
}

// Corners may come in any order: (5, 5) and (2, 9) give columns 2 to 5 and rows 5 to 9, which is 4
// x 5 = 20 cells.
INSTANTIATE_TEST_SUITE_P(Cases, FillRectangleTest,
                         ::testing::Values(FillCase{"TallDownLeft", {5, 5}, {2, 9}, CellRect{2, 5, 5, 9}},  // 20 cells
                                           FillCase{"TallUpRight", {2, 9}, {5, 5}, CellRect{2, 5, 5, 9}},
                                           FillCase{"WideUpRight", {2, 3}, {5, 1}, CellRect{2, 1, 5, 3}},
                                           FillCase{"WideDownLeft", {5, 1}, {2, 3}, CellRect{2, 1, 5, 3}},
                                           FillCase{"OneCell", {7, 7}, {7, 7}, CellRect{7, 7, 7, 7}},
                                           FillCase{"WholePicture", {15, 15}, {0, 0}, CellRect{0, 0, 15, 15}},
                                           // any corner outside paints nothing, not even the cells inside
                                           FillCase{"PastTheRight", {10, 3}, {16, 5}, std::nullopt},
                                           FillCase{"PastTheBottom", {10, 3}, {12, 16}, std::nullopt},
                                           FillCase{"PastTheLeft", {-1, 3}, {2, 5}, std::nullopt},
                                           FillCase{"PastTheTop", {2, 5}, {3, -1}, std::nullopt},
                                           FillCase{"WhollyOutside", {20, 20}, {30, 30}, std::nullopt}),
                         [](const ::testing::TestParamInfo<FillCase>& info) { return std::string(info.param.name); });

TEST(ZoomTest, StepsStopOnePastEachLimit) {
  View view;
  double expected = 1.0;
  for (int step = 0; step < 8; ++step) expected *= 1.1;
  // Nine steps are asked for but only eight count: from 1.1^7 = 1.95 a step is still taken, from
  // 1.1^8 = 2.14 it is refused.
  for (int step = 0; step < 9; ++step) view.zoom_by(1.1);
  // Exact equality works because `expected` was built by the same multiplications in the same
  // order.
  EXPECT_EQ(view.zoom_ratio, expected);
  EXPECT_NEAR(view.zoom_ratio, 2.1436, 1e-4);
  EXPECT_EQ(view.square_length(), 10 * expected);

  // A factor of 1 means reset; as a plain multiplication it would leave the ratio unchanged.
  view.zoom_by(1);
  EXPECT_EQ(view.zoom_ratio, 1.0);
  EXPECT_EQ(view.square_length(), 10.0);

  expected = 1.0;
  for (int step = 0; step < 7; ++step) expected *= 0.9;
  // The same on the way out: 0.9^6 = 0.53 still allows a step, 0.9^7 = 0.478 does not, so the
  // eighth is ignored.
  for (int step = 0; step < 8; ++step) view.zoom_by(0.9);
  EXPECT_EQ(view.zoom_ratio, expected);
  EXPECT_NEAR(view.square_length(), 4.783, 1e-3);
}

TEST(ZoomTest, MixedStepsMultiplyAndOnlyResetReturnsToOne) {
  View view;
  view.zoom_by(1.1);
  view.zoom_by(0.9);
  // One step in and one out give 0.99, not 1, so the two do not cancel.
  EXPECT_EQ(view.zoom_ratio, 1.1 * 0.9);
  EXPECT_NE(view.zoom_ratio, 1.0);
  // The parentheses matter: the ratio is multiplied first and then scaled by 10, and another order
  // could round differently.
  EXPECT_EQ(view.square_length(), 10 * (1.1 * 0.9));
  view.zoom_by(1);
  EXPECT_EQ(view.zoom_ratio, 1.0);
  EXPECT_EQ(view.square_length(), 10.0);
}

}  // namespace
}  // namespace tesselka
