#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <malloc.h>
#include <sys/resource.h>

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>

#include "files/image_export.hpp"
#include "files/png_writer.hpp"
#include "files/scanline_deflate.hpp"
#include "support/address_space_limit.hpp"
#include "support/color.hpp"
#include "support/images.hpp"
#include "support/random_picture.hpp"
#include "support/qt_png.hpp"
#include "support/sample_scene.hpp"

namespace tesselka {
namespace {

using testing::AddressSpaceLimit;
using testing::color;
using testing::qt_png;
using testing::random_picture;
using testing::same_pixels;
using testing::scene_picture;

constexpr std::uint8_t colour_type_rgb = 2;
constexpr std::uint8_t colour_type_palette = 3;

// How the colours of a case lie on the picture.
enum class Layout {
  pattern,    // colour k at every cell whose row-major number is k modulo the count: all present, regular
  scattered,  // each cell one of the colours at random: all present on large pictures, noise to deflate
  random,     // random_picture: random colours, a third of the cells empty
  scene,      // the README's scene, each cell 8 x 8 and tiled to the width: runs of repeated rows between new ones
};

struct Case {
  const char* name;
  int width;
  int height;
  int colours;  // for pattern and scattered; 0 for none (every cell empty)
  Layout layout;
  std::uint8_t colour_type;
  int bit_depth;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// A colour for each index, all different, spread over the whole cube.
ColorText nth_colour(int k) { return ColorText::from_rgb((static_cast<std::uint32_t>(k) * 0x9e3779u) & 0xffffff); }

Document picture_of(const Case& c) {
  const ColorText background = color("#1e90ff");
  if (c.layout == Layout::random) return Document(random_picture(c.width, c.height, 20240611), background);
  if (c.layout == Layout::scene) return scene_picture(8, c.width / 256);
  ArtData art_data(c.width, c.height);
  std::mt19937 random(5);
  for (int row = 0; row < c.height; ++row) {
    for (int column = 0; column < c.width; ++column) {
      if (c.colours == 0) continue;
      const int k = c.layout == Layout::pattern ? (row * c.width + column) % c.colours
                                                : static_cast<int>(random() % static_cast<unsigned>(c.colours));
      art_data.set({column, row}, nth_colour(k));
    }
  }
  return Document(art_data, background);
}

// The colour type and bit depth from a PNG's header, which comes first.
struct Header {
  std::uint8_t colour_type = 0;
  int bit_depth = 0;
};

Header header_of(const QByteArray& png) {
  if (png.size() < 33 || png.mid(12, 4) != "IHDR") return {};
  return {static_cast<std::uint8_t>(png[25]), static_cast<std::uint8_t>(png[24])};
}

class PngRoundTripTest : public ::testing::TestWithParam<Case> {};

// Every pixel comes back from Qt's reader as written, in the smallest form
// that holds the picture's colours.
TEST_P(PngRoundTripTest, ReadsBackPixelForPixelInTheSmallestForm) {
  const Case& c = GetParam();
  const QImage raster = picture_raster(picture_of(c));

  QByteArray png;
  QString error;
  ASSERT_TRUE(write_png(raster, png, error)) << error.toStdString();
  EXPECT_TRUE(error.isEmpty());

  const Header header = header_of(png);
  EXPECT_EQ(header.colour_type, c.colour_type);
  EXPECT_EQ(header.bit_depth, c.bit_depth);
  QImage read_back;
  ASSERT_TRUE(read_back.loadFromData(png, "PNG"));
  EXPECT_TRUE(same_pixels(read_back.convertToFormat(QImage::Format_RGB32), raster));
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, PngRoundTripTest,
    ::testing::Values(Case{"EmptyInTheBackground", 16, 16, 0, Layout::pattern, colour_type_palette, 1},
                      Case{"EmptyLargest", 1024, 1024, 0, Layout::pattern, colour_type_palette, 1},
                      Case{"OneColour", 16, 16, 1, Layout::pattern, colour_type_palette, 1},
                      Case{"TwoColours", 16, 16, 2, Layout::pattern, colour_type_palette, 1},
                      Case{"ThreeColours", 16, 16, 3, Layout::pattern, colour_type_palette, 2},
                      // Widths that end inside a byte at 1, 2 and 4 bits a pixel.
                      Case{"TwoColoursOddWidth", 13, 7, 2, Layout::pattern, colour_type_palette, 1},
                      Case{"FourColoursOddWidth", 37, 5, 4, Layout::pattern, colour_type_palette, 2},
                      Case{"SixteenColoursOddWidth", 17, 9, 16, Layout::pattern, colour_type_palette, 4},
                      Case{"SixteenColours", 16, 16, 16, Layout::pattern, colour_type_palette, 4},
                      Case{"SixteenScatteredLargest", 1024, 1024, 16, Layout::scattered, colour_type_palette, 4},
                      Case{"SeventeenColours", 16, 16, 17, Layout::pattern, colour_type_palette, 8},
                      Case{"TwoHundredFiftySixColours", 16, 16, 256, Layout::pattern, colour_type_palette, 8},
                      Case{"TwoHundredFiftySixLargest", 1024, 1024, 256, Layout::pattern, colour_type_palette, 8},
                      Case{"TwoHundredFiftySixScatteredLargest", 1024, 1024, 256, Layout::scattered,
                           colour_type_palette, 8},
                      Case{"TwoHundredFiftySevenColours", 32, 32, 257, Layout::pattern, colour_type_rgb, 8},
                      Case{"TwoHundredFiftySevenLargest", 1024, 1024, 257, Layout::pattern, colour_type_rgb, 8},
                      Case{"SceneLargest", 1024, 1024, 0, Layout::scene, colour_type_palette, 4},
                      // At most 256 cells: a random picture this small still fits a palette.
                      Case{"RandomSmallest", 16, 16, 0, Layout::random, colour_type_palette, 8},
                      Case{"RandomWide", 1024, 16, 0, Layout::random, colour_type_rgb, 8},
                      Case{"RandomLargest", 1024, 1024, 0, Layout::random, colour_type_rgb, 8}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The editor's export writes the same palette PNG to the file.
TEST(PngExportTest, ExportWritesAPalettePngOfThePicture) {
  const QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString path = folder.filePath(QStringLiteral("scene.png"));
  const Document document = picture_of({"", 64, 32, 5, Layout::pattern, colour_type_palette, 4});

  export_image(path, document);

  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const Header header = header_of(file.readAll());
  EXPECT_EQ(header.colour_type, colour_type_palette);
  EXPECT_EQ(header.bit_depth, 4);
  EXPECT_TRUE(same_pixels(QImage(path).convertToFormat(QImage::Format_RGB32), picture_raster(document)));
}

// Pixel art in cells several pixels tall, which our own deflate writes:
// every pixel comes back, and the README's scene in cells 8 x 8 is at least
// three times smaller than Qt's writer makes it.
TEST(PngTallCellsTest, ReadBackExactlyAndTheSceneIsAThirdOfQts) {
  struct TallCells {
    const char* name;
    Document document;
  };
  ArtData columns(1024, 64);  // 256 colours, one a column, rows 8 tall: 8 bits a pixel, runs of 1,024 zeros
  for (int row = 0; row < 64; ++row) {
    for (int column = 0; column < 1024; ++column) columns.set({column, row}, nth_colour((column + row / 8) % 256));
  }
  const TallCells cases[] = {
      {"the scene, cells 8 x 8, 1024 x 1024", scene_picture(8, 4)},
      {"the scene, cells 4 x 4, 1024 x 1024", scene_picture(4, 8)},
      {"the scene, cells 32 x 32, 1024 x 1024", scene_picture(32, 1)},
      {"the scene, cells 4 x 4, 128 x 128", scene_picture(4, 1)},
      {"256 colours in columns, rows 8 tall", Document(columns, color("#000000"))},
  };
  for (const TallCells& c : cases) {
    SCOPED_TRACE(c.name);
    const QImage raster = picture_raster(c.document);
    QByteArray png;
    QString error;
    ASSERT_TRUE(write_png(raster, png, error)) << error.toStdString();
    QImage read_back;
    ASSERT_TRUE(read_back.loadFromData(png, "PNG"));
    EXPECT_TRUE(same_pixels(read_back.convertToFormat(QImage::Format_RGB32), raster));
  }
  const QImage scene = picture_raster(scene_picture(8, 4));
  QByteArray png;
  QString error;
  ASSERT_TRUE(write_png(scene, png, error));
  EXPECT_LE(3 * png.size(), qt_png(scene).size());
}

// Our own deflate on bytes that are not a picture's rows: zlib (behind
// qUncompress) gives back every byte, whatever the runs, repeats, noise and
// row length.
TEST(ScanlineDeflateTest, ZlibInflatesEveryStreamToItsBytes) {
  std::mt19937 random(7);
  const auto noise = [&](std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(random());
    return bytes;
  };
  // Rows of `stride` bytes, each a new random row or, `repeats` times in
  // `of`, a zero row ("up" of the row above).
  const auto rows = [&](std::size_t stride, int count, unsigned repeats, unsigned of) {
    std::vector<std::uint8_t> bytes;
    for (int r = 0; r < count; ++r) {
      const bool repeated = r > 0 && random() % of < repeats;
      bytes.push_back(repeated ? 2 : 0);
      for (std::size_t i = 1; i < stride; ++i)
        bytes.push_back(repeated ? 0 : static_cast<std::uint8_t>(random() % 4 == 0 ? random() % 3 : 1));
    }
    return bytes;
  };
  struct Input {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::size_t stride;
  };
  std::vector<std::uint8_t> long_run(70'000, 0x55);  // longer than a 16-bit count
  long_run.push_back(1);
  std::vector<std::uint8_t> periodic;
  for (int i = 0; i < 50'000; ++i) periodic.push_back(static_cast<std::uint8_t>("pixel art "[i % 10]));
  const Input inputs[] = {
      {"nothing", {}, 1},
      {"one byte", {42}, 1},
      {"noise", noise(100'000), 513},
      {"a long run", long_run, 1025},
      {"a short pattern over and over", periodic, 7},
      {"rows, most repeated", rows(513, 300, 7, 8), 513},
      {"rows, some repeated", rows(65, 2000, 1, 2), 65},
      {"every byte a row", rows(1, 5000, 3, 4), 1},
      {"rows longer than the window", rows(40'000, 3, 1, 2), 40'000},
  };
  for (const Input& input : inputs) {
    SCOPED_TRACE(input.name);
    const std::vector<std::uint8_t> stream = deflate_scanlines(input.bytes.data(), input.bytes.size(), input.stride);
    QByteArray with_size(4, '\0');
    const auto size = static_cast<std::uint32_t>(input.bytes.size());
    for (int i = 0; i < 4; ++i) with_size[i] = static_cast<char>(size >> (24 - 8 * i));
    with_size.append(reinterpret_cast<const char*>(stream.data()), static_cast<qsizetype>(stream.size()));
    const QByteArray inflated = qUncompress(with_size);
    ASSERT_EQ(static_cast<std::size_t>(inflated.size()), input.bytes.size());
    EXPECT_TRUE(
        std::equal(input.bytes.begin(), input.bytes.end(), reinterpret_cast<const std::uint8_t*>(inflated.data())));
  }
}

// Encodes the 1024 x 1024 picture of `layout` with memory running out at
// each of a range of points and exits: 0 when each attempt either threw
// std::bad_alloc or gave a PNG of exactly the picture, the smallest
// margins failing and the largest succeeding; otherwise 1, saying why on the
// standard error stream.
[[noreturn]] void encode_under_limits_and_exit(Layout layout) {
  // Large blocks each mapped afresh, so the limit below is what they meet.
  mallopt(M_MMAP_THRESHOLD, 64 * 1024);
  const QImage raster = picture_raster(picture_of({"", 1024, 1024, 200, layout, 0, 0}));
  int failed = 0;
  int written = 0;
  for (rlim_t margin = 1024 * 1024; margin <= 12 * 1024 * 1024; margin += 1024 * 1024) {
    QByteArray png;
    QString error;
    bool ok = false;
    {
      const AddressSpaceLimit limit(margin);
      if (!limit.is_valid()) {
        std::fputs("cannot limit the address space\n", stderr);
        std::_Exit(1);
      }
      try {
        ok = write_png(raster, png, error);
      } catch (const std::bad_alloc&) {
        error = QStringLiteral("out of memory");
      }
    }
    QImage read_back;
    if (!ok && error != QStringLiteral("out of memory")) {
      std::fprintf(stderr, "margin %zu: error \"%s\"\n", static_cast<std::size_t>(margin), qPrintable(error));
      std::_Exit(1);
    }
    if (ok && (!read_back.loadFromData(png, "PNG") || read_back.convertToFormat(QImage::Format_RGB32) != raster)) {
      std::fprintf(stderr, "margin %zu: the PNG is not the picture\n", static_cast<std::size_t>(margin));
      std::_Exit(1);
    }
    ++(ok ? written : failed);
  }
  std::fprintf(stderr, "%d attempts failed, %d wrote the picture\n", failed, written);
  std::_Exit(failed > 0 && written > 0 ? 0 : 1);
}

// With memory running out at any point of the encoding, the writer throws
// std::bad_alloc, or gives a complete PNG of the picture; never a crash or a
// file cut short. Each layout runs in a fresh process, whose heap holds no
// memory freed by earlier tests for the encoder to reuse under the limit.
TEST(PngMemoryTest, RunningOutOfMemoryAnywhereGivesAnErrorOrTheWholePicture) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "AddressSanitizer's allocator stops the program where malloc would return null";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(encode_under_limits_and_exit(Layout::random), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(encode_under_limits_and_exit(Layout::scattered), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(encode_under_limits_and_exit(Layout::scene), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tesselka
