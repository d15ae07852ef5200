#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <fstream>

#include <utility>
#include <vector>

#include "editor/view_pixels.hpp"
#include "support/address_space_limit.hpp"
#include "support/color.hpp"
#include "support/expected_view.hpp"

namespace tesselka {
namespace {

using testing::AddressSpaceLimit;
using testing::color;
using testing::expected_view;
using testing::same_pixels;

constexpr QRgb black = 0x000000;
constexpr QRgb white = 0xffffff;
constexpr QRgb background = 0x3366cc;

struct ViewPixelsCase {
  const char* name;
  PictureSize size;
  double zoom_step;
  int zoom_steps;
  QRect area;  // canvas units
  int ratio;
  std::vector<std::pair<CellPos, const char*>> cells;
  // Worked out by hand: device pixels of the result and what they show.
  std::vector<std::pair<QPoint, QRgb>> spots;
};

// Every case on a #3366CC background. The cases share one scratch, each
// smaller than the first, so stale pixels from an earlier render would show.
const ViewPixelsCase cases[] = {
    {"zoom 1, the whole view",
     {16, 16},
     1,
     0,
     {0, 0, 700, 700},
     1,
     {{{0, 0}, "#ff0000"}, {{15, 15}, "#00ff00"}},
     {{{0, 0}, black},
      {{1, 1}, 0xff0000},
      {{9, 9}, 0xff0000},
      {{10, 5}, black},
      {{11, 5}, background},
      {{160, 5}, black},
      {{161, 5}, white},
      {{155, 155}, 0x00ff00},
      {{5, 161}, white},
      {{699, 699}, white}}},
    // 12.1 units a cell: boundaries at 36, 48 across and 242, 254 down.
    {"zoom 1.21, scrolled",
     {64, 64},
     1.1,
     2,
     {37, 251, 300, 200},
     1,
     {{{3, 20}, "#12AB34"}},
     {{{0, 0}, 0x12ab34}, {{10, 2}, 0x12ab34}, {{11, 0}, black}, {{12, 0}, background}, {{0, 3}, black}}},
    // 14.58 device pixels a cell: lines at 190, 204, 219 across and 87, 102,
    // 117 down, two pixels each; the area starts at device pixel (200, 100).
    {"zoom 0.729, scrolled, ratio 2",
     {64, 64},
     0.9,
     3,
     {100, 50, 120, 80},
     2,
     {{{13, 6}, "#0000ff"}},
     {{{0, 0}, 0x0000ff},
      {{3, 1}, 0x0000ff},
      {{4, 0}, black},
      {{5, 0}, black},
      {{6, 0}, background},
      {{0, 2}, black},
      {{0, 3}, black},
      {{0, 4}, background}}},
    // 22 device pixels a cell: lines at 0, 22, 44, two pixels each.
    {"zoom 1.1, ratio 2",
     {16, 16},
     1.1,
     1,
     {0, 0, 50, 50},
     2,
     {{{1, 0}, "#ff8000"}},
     {{{0, 5}, black},
      {{1, 5}, black},
      {{2, 5}, background},
      {{21, 5}, background},
      {{22, 5}, black},
      {{23, 5}, black},
      {{24, 5}, 0xff8000},
      {{43, 5}, 0xff8000},
      {{44, 5}, black}}},
    // The last line at device pixels 320 and 321; the area starts at 300.
    {"the picture's far corner, ratio 2",
     {16, 16},
     1,
     0,
     {150, 150, 20, 20},
     2,
     {{{15, 15}, "#00ff00"}},
     {{{19, 19}, 0x00ff00},
      {{20, 20}, black},
      {{21, 5}, black},
      {{22, 5}, white},
      {{5, 22}, white},
      {{22, 22}, white}}},
};

TEST(ViewPixelsTest, LinesCellsAndWhiteBeyondAtEveryZoomOffsetAndRatio) {
  ViewPixelsScratch scratch;
  for (const ViewPixelsCase& c : cases) {
    SCOPED_TRACE(c.name);
    Document document(ArtData(c.size.width, c.size.height), color("#3366CC"));
    for (const auto& [cell, text] : c.cells) document.art_data.set(cell, color(text));
    View view;
    for (int i = 0; i < c.zoom_steps; ++i) view.zoom_by(c.zoom_step);

    const QImage image = view_pixels(document, view, c.area, c.ratio);
    ASSERT_EQ(image.size(), c.area.size() * c.ratio);
    for (const auto& [pixel, rgb] : c.spots) {
      EXPECT_EQ(image.pixel(pixel) & 0xffffff, rgb) << "device pixel (" << pixel.x() << ", " << pixel.y() << ")";
    }
    EXPECT_TRUE(same_pixels(image, expected_view(document, view, c.area.topLeft(), c.area.size(), c.ratio)));

    const QSize size = view_pixels(document, view, c.area, c.ratio, scratch);
    ASSERT_EQ(size, image.size());
    EXPECT_TRUE(same_pixels(scratch.image.copy(QRect(QPoint(0, 0), size)), image)) << "through the scratch";
  }
}

TEST(ViewPixelsTest, AnEmptyAreaGivesNothing) {
  EXPECT_TRUE(view_pixels(Document(), View(), QRect(5, 5, 0, 10), 1).isNull());
}

// A paint whose image cannot be allocated gives nothing, writes nothing
// through the null image, and the next one works again.
TEST(ViewPixelsTest, AnImageThatCannotBeAllocatedGivesNothing) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer ends the program when an allocation fails";
#endif
  const Document document(ArtData(1024, 1024), color("#3366CC"));
  ViewPixelsScratch scratch;
  view_pixels(document, View(), QRect(0, 0, 100, 100), 1, scratch);
  QSize size;
  {
    // 400 MB of pixels with 64 MB to spare.
    const AddressSpaceLimit limit(64 << 20);
    ASSERT_TRUE(limit.is_valid());
    size = view_pixels(document, View(), QRect(0, 0, 10000, 10000), 1, scratch);
  }
  EXPECT_TRUE(size.isEmpty());
  EXPECT_TRUE(scratch.image.isNull());

  const QRect area(0, 0, 700, 700);
  ASSERT_EQ(view_pixels(document, View(), area, 1, scratch), area.size());
  EXPECT_TRUE(same_pixels(scratch.image.copy(area), expected_view(document, View(), {}, area.size(), 1)));
}

}  // namespace
}  // namespace tesselka
