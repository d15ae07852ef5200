#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <sys/resource.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QtEndian>

#include <libdeflate.h>
#include <zlib.h>

#include "files/allocation.hpp"
#include "files/deflate_join.hpp"
#include "files/failure.hpp"
#include "files/progress.hpp"
#include "files/png_palette.hpp"
#include "files/png_writer.hpp"
#include "image_encoder_check.hpp"
#include "support/address_space_limit.hpp"
#include "support/color.hpp"
#include "support/files.hpp"
#include "support/images.hpp"
#include "support/png_header.hpp"
#include "support/qt_png.hpp"
#include "support/random_picture.hpp"
#include "support/raster.hpp"
#include "support/sample_scene.hpp"

namespace tesselka {
namespace {

using testing::AddressSpaceLimit;
using testing::color;
using testing::every_cell_random;
using testing::message_of;
using testing::picture_raster;
using testing::png_header_of;
using testing::qt_png;
using testing::random_picture;
using testing::same_pixels;
using testing::scene_picture;

using Header = testing::PngHeader;
constexpr std::uint8_t colour_type_rgb = testing::png_colour_type_rgb;
constexpr std::uint8_t colour_type_palette = testing::png_colour_type_palette;

// How the colours of a case lie on the picture.
enum class Layout {
  pattern,    // colour k at every cell whose row-major number is k modulo the count: all present, regular
  scattered,  // each cell one of the colours at random: all present on large pictures, noise to deflate
  random,     // random_picture: random colours, a third of the cells empty
  scene,      // the README's scene, each cell 8 x 8 and tiled to the width: runs of repeated rows between new ones
  sprites,    // draw_sprites: shaded sprites of thousands of colours, RGB that libdeflate deflates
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
  if (c.layout == Layout::sprites) {
    testing::draw_sprites(art_data, random);
    return Document(art_data, background);
  }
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

// The PNG file of `document` as the export writes it, telling `progress`.
QByteArray png_of(const Document& document, Progress* progress = nullptr) {
  QByteArray png;
  write_png(document, {Operation::export_image, QStringLiteral("test.png"), progress}, [&png](std::string_view piece) {
    png.append(piece.data(), static_cast<qsizetype>(piece.size()));
    return true;
  });
  return png;
}

class PngRoundTripTest : public ::testing::TestWithParam<Case> {};

// Every pixel comes back from Qt's reader as written, in the smallest form
// that holds the picture's colours.
TEST_P(PngRoundTripTest, ReadsBackPixelForPixelInTheSmallestForm) {
  const Case& c = GetParam();
  const Document document = picture_of(c);
  const QImage raster = picture_raster(document);

  const QByteArray png = png_of(document);

  const Header header = png_header_of(png);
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

// 32 x 32 tiles, each a disc of three colours of its own, shaded from the
// top left to the bottom right, on the background: 3,072 colours, so RGB.
Document shaded_discs() {
  ArtData art_data(1024, 1024);
  for (int row = 0; row < 1024; ++row) {
    for (int column = 0; column < 1024; ++column) {
      const int dr = row % 32 - 16;
      const int dc = column % 32 - 16;
      if (dr * dr + dc * dc > 12 * 12) continue;
      const int shade = dr + dc < -6 ? 0 : dr + dc > 6 ? 2 : 1;
      art_data.set({column, row}, nth_colour((row / 32 * 32 + column / 32) * 3 + shade));
    }
  }
  return Document(art_data, color("#000000"));
}

// 16 colours in 16 x 16 blocks, one cell in 20 a colour at random.
Document noisy_blocks_picture(int width, int height, int colours) {
  ArtData art_data(width, height);
  std::mt19937 random(7);
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      const int block = (row / 16 * 64 + column / 16) * 7 % colours;
      const bool noise = random() % 20 == 0;
      art_data.set({column, row},
                   nth_colour(noise ? static_cast<int>(random() % static_cast<unsigned>(colours)) : block));
    }
  }
  return Document(art_data, color("#000000"));
}

// The bytes of a PNG's data chunks, one after the other.
QByteArray data_of(const QByteArray& png) {
  QByteArray data;
  for (qsizetype at = 8; at + 12 <= png.size();) {
    const auto length = static_cast<qsizetype>(qFromBigEndian<quint32>(png.constData() + at));
    if (png.mid(at + 4, 4) == "IDAT") data += png.mid(at + 8, length);
    at += 12 + length;
  }
  return data;
}

// The PNG `png` of `document`, whose rows hold `row_bytes` bytes in the
// file without their filter byte: its data chunks make one zlib stream,
// which zlib reads to its end with the checksum of every row, of exactly the
// rows' bytes; and Qt's reader gives back every pixel.
void expect_whole(const QByteArray& png, const Document& document, std::size_t row_bytes) {
  const QByteArray data = data_of(png);
  const std::size_t rows_bytes = (row_bytes + 1) * static_cast<std::size_t>(document.art_height());
  std::vector<Bytef> rows(rows_bytes + 1);
  uLongf length = rows.size();
  EXPECT_EQ(uncompress(rows.data(), &length, reinterpret_cast<const Bytef*>(data.constData()),
                       static_cast<uLong>(data.size())),
            Z_OK);
  EXPECT_EQ(length, rows_bytes);
  QImage read_back;
  ASSERT_TRUE(read_back.loadFromData(png, "PNG"));
  EXPECT_TRUE(same_pixels(read_back.convertToFormat(QImage::Format_RGB32), picture_raster(document)));
}

// Raw deflate streams made apart, by libdeflate at each of its levels and by
// zlib, of nothing, a byte, and of runs, text-like repeats and noise around
// the sizes where blocks change (stored blocks for noise): each but the last
// left open, one after another they read back as one stream of all their
// bytes. Among them, streams whose last bits leave fewer than three and at
// least three bits of their last byte over, which end differently.
TEST(DeflateJoinTest, StreamsLeftOpenReadBackAsOneStream) {
  std::mt19937 random(11);
  const auto bytes_of = [&random](std::size_t size, int kind) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
      bytes[i] = kind == 0   ? static_cast<std::uint8_t>(random())                              // noise
                 : kind == 1 ? static_cast<std::uint8_t>(i / 300 % 7)                           // runs
                             : static_cast<std::uint8_t>("pixel art "[i % 10] + random() % 2);  // repeats
    }
    return bytes;
  };
  constexpr std::size_t sizes[] = {0, 1, 2, 3, 257, 4'095, 4'096, 65'535, 65'536, 65'537, 300'000};
  const auto deflated = [](const std::vector<std::uint8_t>& bytes, int level) {
    std::vector<std::uint8_t> stream(bytes.size() + bytes.size() / 2 + 1024 + open_end_bytes);
    std::size_t made = 0;
    if (level <= 12) {
      libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
      made = libdeflate_deflate_compress(compressor, bytes.data(), bytes.size(), stream.data(), stream.size());
      libdeflate_free_compressor(compressor);
    } else {  // zlib at its default level
      z_stream zlib{};
      deflateInit2(&zlib, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
      zlib.next_in = const_cast<std::uint8_t*>(bytes.data());  // zlib only reads it
      zlib.avail_in = static_cast<uInt>(bytes.size());
      zlib.next_out = stream.data();
      zlib.avail_out = static_cast<uInt>(stream.size());
      EXPECT_EQ(deflate(&zlib, Z_FINISH), Z_STREAM_END);
      made = zlib.total_out;
      deflateEnd(&zlib);
    }
    EXPECT_GT(made, 0U);
    stream.resize(made);
    return stream;
  };
  std::set<std::size_t> ends_added;  // a byte for the header where too few bits are left over, or none
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<std::uint8_t> all;
    std::vector<std::uint8_t> joined;
    const int parts = 1 + round % 4;
    for (int part = 0; part < parts; ++part) {
      const std::vector<std::uint8_t> bytes =
          bytes_of(sizes[random() % std::size(sizes)], static_cast<int>(random() % 3));
      const int level = 1 + static_cast<int>((round + part) % 13);
      SCOPED_TRACE("part " + std::to_string(part) + ": " + std::to_string(bytes.size()) + " bytes at level " +
                   std::to_string(level));
      std::vector<std::uint8_t> stream = deflated(bytes, level);
      std::size_t length = stream.size();
      if (part + 1 < parts) {
        stream.resize(length + open_end_bytes);
        std::vector<std::uint8_t> inflated(bytes.size());
        ASSERT_EQ(leave_open(stream.data(), length, inflated.data(), inflated.size()), Opened::done);
        ends_added.insert(length - (stream.size() - open_end_bytes));
      }
      all.insert(all.end(), bytes.begin(), bytes.end());
      joined.insert(joined.end(), stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(length));
    }
    std::vector<std::uint8_t> back(all.size() + 1);
    z_stream zlib{};
    ASSERT_EQ(inflateInit2(&zlib, -MAX_WBITS), Z_OK);
    zlib.next_in = joined.data();
    zlib.avail_in = static_cast<uInt>(joined.size());
    zlib.next_out = back.data();
    zlib.avail_out = static_cast<uInt>(back.size());
    EXPECT_EQ(inflate(&zlib, Z_FINISH), Z_STREAM_END);
    EXPECT_EQ(zlib.total_in, joined.size()) << "bytes after the end of the joined stream";
    inflateEnd(&zlib);
    back.resize(zlib.total_out);
    EXPECT_TRUE(back == all) << "the joined stream reads back as other bytes";
  }
  EXPECT_EQ(ends_added, (std::set<std::size_t>{4, 5})) << "the streams missed one of the two ways of ending";
}

// What a stream must be to be left open: whole, with nothing after it, of
// exactly the bytes said. Anything else is refused and left as it was; so
// is running out of memory, told apart. The bits over in the last byte are
// not read: a stream whose unused bits are ones is left open as well.
TEST(DeflateJoinTest, OnlyAWholeStreamOfTheBytesSaidIsLeftOpen) {
  // A fixed-code block, the last, of nothing: its header, the end code and
  // six bits over.
  const std::vector<std::uint8_t> empty = {0x03, 0x00};
  struct Refused {
    const char* name;
    std::vector<std::uint8_t> stream;
    std::size_t inflated_bytes;
  };
  const Refused cases[] = {
      {"cut short", {0x03}, 0},
      {"a byte after its end", {0x03, 0x00, 0x00}, 0},
      {"more bytes said than it holds", empty, 1},
      {"not deflate (a reserved block type)", {0x07, 0x00}, 0},
      {"no last block", {0x02, 0x00}, 0},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> stream = c.stream;
    stream.resize(stream.size() + open_end_bytes, 0xaa);
    std::size_t length = c.stream.size();
    std::vector<std::uint8_t> inflated(c.inflated_bytes + 1);
    EXPECT_EQ(leave_open(stream.data(), length, inflated.data(), c.inflated_bytes), Opened::not_whole);
    EXPECT_EQ(length, c.stream.size());
    EXPECT_TRUE(std::equal(c.stream.begin(), c.stream.end(), stream.begin())) << "a refused stream was changed";
  }

  std::vector<std::uint8_t> stream = {0x03, 0xfc};  // the six bits over set
  stream.resize(2 + open_end_bytes);
  std::size_t length = 2;
  refuse_allocations_for_tests([](std::size_t) { return true; });
  EXPECT_EQ(leave_open(stream.data(), length, nullptr, 0), Opened::out_of_memory);
  refuse_allocations_for_tests(nullptr);
  EXPECT_EQ(length, 2U);
  ASSERT_EQ(leave_open(stream.data(), length, nullptr, 0), Opened::done);
  // Followed by the empty last block again: one stream, of no bytes.
  stream.resize(length);
  stream.insert(stream.end(), empty.begin(), empty.end());
  std::uint8_t back[1];
  z_stream zlib{};
  ASSERT_EQ(inflateInit2(&zlib, -MAX_WBITS), Z_OK);
  zlib.next_in = stream.data();
  zlib.avail_in = static_cast<uInt>(stream.size());
  zlib.next_out = back;
  zlib.avail_out = 1;
  EXPECT_EQ(inflate(&zlib, Z_FINISH), Z_STREAM_END);
  EXPECT_EQ(zlib.total_in, stream.size());
  EXPECT_EQ(zlib.total_out, 0U);
  inflateEnd(&zlib);
}

// Pictures large enough to be deflated in strips side by side: the data
// chunks still make one zlib stream, which zlib reads to its end with the
// checksum of every row, of exactly the rows' bytes; and every pixel comes
// back.
TEST(PngStripTest, LargePicturesMakeOneWholeZlibStream) {
  ArtData gradient(1024, 1024);  // RGB shading with noise: libpng's filters
  std::mt19937 random(3);
  for (int row = 0; row < 1024; ++row) {
    for (int column = 0; column < 1024; ++column) {
      const auto noise = [&random] { return static_cast<std::uint32_t>(random() % 6); };
      gradient.set({column, row}, ColorText::from_rgb((column / 4 + noise()) << 16 | (row / 4 + noise()) << 8 |
                                                      ((column + row) / 8 + noise())));
    }
  }
  struct Striped {
    const char* name;
    Document document;
    std::size_t row_bytes;  // in the file, without the filter byte
  };
  const Striped cases[] = {
      {"shaded discs, RGB", shaded_discs(), 1024 * 3},
      {"sprite sheet, RGB: libdeflate's strips", picture_of({"", 1024, 1024, 0, Layout::sprites, 0, 0}), 1024 * 3},
      {"gradient with noise, RGB", Document(gradient, color("#000000")), 1024 * 3},
      {"16 colours in noisy blocks, 4 bits a pixel", noisy_blocks_picture(1024, 1024, 16), 512},
      // Rows that end inside a byte, of random bits: stored.
      {"2 colours scattered, 1 bit a pixel, 333 x 12000", picture_of({"", 333, 12000, 2, Layout::scattered, 0, 0}), 42},
      {"random colours, stored", Document(random_picture(1024, 1024, 9), color("#000000")), 1024 * 3},
  };
  for (const Striped& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(expect_whole(png_of(c.document), c.document, c.row_bytes));
  }
}

// How many blocks of the zlib stream `data` hold no bytes at all: the marks
// a sync flush leaves, one after each strip but the last. -1 when zlib
// cannot read the stream to its end.
int empty_blocks(const QByteArray& data) {
  z_stream zlib{};
  if (inflateInit(&zlib) != Z_OK) return -1;
  std::vector<Bytef> out(64 * 1024);
  zlib.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));  // zlib only reads it
  zlib.avail_in = static_cast<uInt>(data.size());
  int empty = 0;
  bool header_read = false;
  uLong out_at_block_start = 0;
  int result = Z_OK;
  while (result == Z_OK) {
    zlib.next_out = out.data();
    zlib.avail_out = static_cast<uInt>(out.size());
    result = inflate(&zlib, Z_BLOCK);
    // Bit 128: zlib stopped between two blocks (the first time, after the
    // stream's header).
    if (result != Z_OK || (zlib.data_type & 128) == 0) continue;
    if (header_read && zlib.total_out == out_at_block_start) ++empty;
    header_read = true;
    out_at_block_start = zlib.total_out;
  }
  inflateEnd(&zlib);
  return result == Z_STREAM_END ? empty : -1;
}

// Keeps every report of rows made, and any report of something else.
class RowsTold final : public Progress {
 public:
  bool advance(std::uint64_t done, std::uint64_t total, ProgressUnit unit) override {
    if (unit != ProgressUnit::rows) other = true;
    rows.push_back(done);
    totals.push_back(total);
    return true;
  }
  bool stop_requested() const override { return false; }

  std::vector<std::uint64_t> rows;
  std::vector<std::uint64_t> totals;
  bool other = false;
};

// Pictures whose filtered rows lie just under, at and just over the bytes
// of one strip and of two, with rows that fill the 32 KiB between two
// reports (and deflate's window) exactly, and rows longer than those 32 KiB:
// each is cut into the strips it should be, every row comes back, zlib
// finds the checksum of the rows, and the rows made are told in order, each
// report further on, the last one all of them. Random colours are stored,
// so a strip holds its rows' bytes exactly.
TEST(PngStripTest, PicturesAroundEachStripAndReportSizeComeBackWhole) {
  constexpr std::size_t strip = 192 * 1024;
  struct Around {
    const char* name;
    Document document;
    std::size_t row_bytes;  // in the file, without the filter byte
    int strips;
  };
  const auto random_rgb = [](int width, int height) {
    return Document(every_cell_random(width, height, static_cast<unsigned>(width + height)), color("#000000"));
  };
  // 256 colours at random: a byte a pixel, the filter byte making rows of
  // 4,096 bytes, eight of them 32 KiB, 48 of them a strip.
  const auto random_palette = [](int height) { return picture_of({"", 4095, height, 256, Layout::scattered, 0, 0}); };
  const Around cases[] = {
      {"RGB, 1024 x 63: just under a strip", random_rgb(1024, 63), 3072, 1},
      {"RGB, 1024 x 64: just over a strip", random_rgb(1024, 64), 3072, 1},
      {"RGB, 1024 x 127: just under two strips", random_rgb(1024, 127), 3072, 1},
      {"RGB, 1024 x 128: just over two strips", random_rgb(1024, 128), 3072, 2},
      {"RGB, 1024 x 129: two strips, the last a row shorter", random_rgb(1024, 129), 3072, 2},
      {"256 colours, 4095 x 47: a row short of a strip", random_palette(47), 4095, 1},
      {"256 colours, 4095 x 96: exactly two strips of 6 reports", random_palette(96), 4095, 2},
      {"256 colours, 4095 x 97: two strips and a row", random_palette(97), 4095, 2},
      {"RGB, 8192 x 8: rows longer than a report, just over a strip", random_rgb(8192, 8), 8192 * 3, 1},
      {"RGB, 8192 x 17: rows longer than a report, two strips", random_rgb(8192, 17), 8192 * 3, 2},
  };
  for (const Around& c : cases) {
    SCOPED_TRACE(c.name);
    const int height = c.document.art_height();
    const std::size_t rows_bytes = (c.row_bytes + 1) * static_cast<std::size_t>(height);
    SCOPED_TRACE(std::to_string(rows_bytes) + " bytes of rows, " + std::to_string(rows_bytes % strip) +
                 " beyond whole strips");
    RowsTold told;
    const QByteArray png = png_of(c.document, &told);
    ASSERT_NO_FATAL_FAILURE(expect_whole(png, c.document, c.row_bytes));
    EXPECT_EQ(empty_blocks(data_of(png)), c.strips - 1) << "not the strips expected: the case misses its size";

    EXPECT_FALSE(told.other);
    ASSERT_FALSE(told.rows.empty());
    EXPECT_TRUE(std::is_sorted(told.rows.begin(), told.rows.end(), std::less_equal<>())) << "rows told out of order";
    EXPECT_GT(told.rows.front(), 0U);
    EXPECT_EQ(told.rows.back(), static_cast<std::uint64_t>(height));
    EXPECT_EQ(std::count(told.totals.begin(), told.totals.end(), static_cast<std::uint64_t>(height)),
              static_cast<std::ptrdiff_t>(told.totals.size()));
  }
}

// Sprite sheets whose rows lie just under and just over four strips of the
// longest that libdeflate is given (1 MiB of filtered rows): each comes back
// whole, in strips of at most that many bytes,
// with the rows made told in order, the last report all of them.
TEST(PngStripTest, LibdeflateStripsAroundTheirLongestComeBackWhole) {
  constexpr std::size_t longest = 1024 * 1024;
  constexpr std::size_t line = 1024 * 3 + 1;
  for (const int height : {1364, 1365}) {
    const std::size_t rows_bytes = line * static_cast<std::size_t>(height);
    SCOPED_TRACE("1024 x " + std::to_string(height) + ": " + std::to_string(rows_bytes) + " bytes of rows");
    const Document document = picture_of({"", 1024, height, 0, Layout::sprites, 0, 0});
    RowsTold told;
    const QByteArray png = png_of(document, &told);
    ASSERT_NO_FATAL_FAILURE(expect_whole(png, document, 1024 * 3));
    const int strips = empty_blocks(data_of(png)) + 1;
    EXPECT_GE(static_cast<std::size_t>(strips), (rows_bytes + longest - 1) / longest) << "a strip over 1 MiB";
    ASSERT_FALSE(told.rows.empty());
    EXPECT_TRUE(std::is_sorted(told.rows.begin(), told.rows.end(), std::less_equal<>())) << "rows told out of order";
    EXPECT_EQ(told.rows.back(), static_cast<std::uint64_t>(height));
  }
}

// What the sink may do with any piece of a picture of several strips:
// refuse it, or throw. The writer then asks for nothing more, and returns
// false or lets the exception through, with every thread joined.
TEST(PngStripTest, ASinkThatFailsAtAnyPieceEndsTheWrite) {
  const Document document(every_cell_random(1024, 200, 8), color("#000000"));
  const ImageTarget target{Operation::export_image, QStringLiteral("test.png"), nullptr};
  int pieces = 0;
  ASSERT_TRUE(write_png(document, target, [&pieces](std::string_view) { return ++pieces, true; }));
  ASSERT_GT(pieces, 4);
  struct SinkFailed {};
  for (const bool throws : {false, true}) {
    for (int failing = 1; failing <= pieces; ++failing) {
      SCOPED_TRACE((throws ? "throws at piece " : "refuses piece ") + std::to_string(failing));
      int asked = 0;
      const ImageSink sink = [&](std::string_view) {
        if (++asked < failing) return true;
        if (throws) throw SinkFailed();
        return false;
      };
      if (throws) {
        EXPECT_THROW(write_png(document, target, sink), SinkFailed);
      } else {
        EXPECT_FALSE(write_png(document, target, sink));
      }
      EXPECT_EQ(asked, failing) << "pieces asked for after the sink failed";
    }
  }
}

// Random pictures of every kind pixel art is made of (see
// encoder_test_picture): 1 to 300 colours, blocks of 1 to 64 cells, odd
// sizes, repeated and shifted bands of rows. Each is written as PNG, BMP and
// JPEG, and read back by Qt's readers: the PNG and the BMP pixel for pixel,
// the PNG in its smallest form.
TEST(ImageEncoderPropertyTest, RandomPixelArtReadsBackPixelForPixel) {
  std::mt19937 random(20260101);
  for (int i = 0; i < 300; ++i) {
    const Document document = encoder_test_picture([&random] { return static_cast<unsigned>(random()); });
    SCOPED_TRACE("picture " + std::to_string(i) + ", " + std::to_string(document.art_width()) + " x " +
                 std::to_string(document.art_height()));
    ASSERT_EQ(check_image_encoders(document), "");
  }
}

// The image fuzzer's seeds and every input it ever failed on, through the
// checks it makes on each input.
TEST(ImageEncoderPropertyTest, EveryFuzzerInputKeepsTheEncodersPromises) {
  QStringList inputs;
  for (const char* folder : {TESSELKA_IMAGE_FUZZ_CORPUS, TESSELKA_IMAGE_FUZZ_REGRESSIONS}) {
    const QDir dir(QString::fromUtf8(folder));
    for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) inputs.append(dir.filePath(name));
  }
  ASSERT_FALSE(inputs.isEmpty()) << "no inputs in " << TESSELKA_IMAGE_FUZZ_CORPUS;
  for (const QString& path : inputs) {
    SCOPED_TRACE(path.toStdString());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_EQ(check_image_encoders(encoder_test_picture(std::string_view(bytes.constData(), bytes.size()))), "");
  }
}

// The file size of each kind of picture, as measured when the sizes were
// last chosen on purpose: a change to the filters or the levels that only
// costs bytes, which no read-back sees, fails here.
TEST(PngSizeTest, EachKindOfPictureKeepsItsFileSize) {
  ArtData columns(1024, 64);  // 256 colours, one a column, rows 8 tall: 8 bits a pixel
  for (int row = 0; row < 64; ++row) {
    for (int column = 0; column < 1024; ++column) columns.set({column, row}, nth_colour((column + row / 8) % 256));
  }
  ArtData bands(1024, 1024);  // 256 colours in diagonal bands, no row repeating the one above
  for (int row = 0; row < 1024; ++row) {
    for (int column = 0; column < 1024; ++column) bands.set({column, row}, nth_colour((row + column) / 4 % 256));
  }
  ArtData dither(1024, 1024);  // ordered (4 x 4 Bayer), no row repeating the one above
  constexpr int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  for (int row = 0; row < 1024; ++row) {
    for (int column = 0; column < 1024; ++column) {
      dither.set({column, row}, nth_colour(bayer[row % 4][column % 4] < column * 17 / 1024 ? 1 : 2));
    }
  }
  ArtData noisy_blocks(1024, 1024);  // runs broken by stray cells
  std::mt19937 random(7);
  for (int row = 0; row < 1024; ++row) {
    for (int column = 0; column < 1024; ++column) {
      const int block = (row / 16 * 64 + column / 16) * 7 % 16;
      noisy_blocks.set({column, row}, nth_colour(random() % 20 == 0 ? static_cast<int>(random() % 16) : block));
    }
  }
  struct Sized {
    const char* name;
    Document document;
    double bytes;
  };
  // The same pixels with every other row told apart only in its cells:
  // colour texts in lower case where the scene has upper case, and the
  // background colour painted where the scene leaves cells empty. Rows that
  // show the same colours still repeat the row above.
  Document retold = scene_picture(8, 4);
  for (int row = 1; row < retold.art_height(); row += 2) {
    for (int column = 0; column < retold.art_width(); ++column) {
      const Cell cell = retold.art_data.at({column, row});
      retold.art_data.set({column, row}, ColorText::from_rgb(display_rgb(cell, retold.bg_color)));
    }
  }
  const Sized cases[] = {
      {"the scene, cells 8 x 8, 1024 x 1024", scene_picture(8, 4), 3'068},
      {"the scene, cells 8 x 8, every other row in other texts", retold, 3'068},
      {"the scene, cells 4 x 4, 1024 x 1024", scene_picture(4, 8), 3'902},
      {"the scene, cells 2 x 2, 1024 x 1024", scene_picture(2, 16), 4'053},
      {"the scene, cells 32 x 32, 1024 x 1024", scene_picture(32, 1), 2'052},
      {"the scene, 32 x 32", scene_picture(1, 1), 299},
      {"256 colours in columns, rows 8 tall", Document(columns, color("#000000")), 1'027},
      {"256 colours in diagonal bands", Document(bands, color("#000000")), 3'437},
      {"16 colours scattered, 1024 x 1024", picture_of({"", 1024, 1024, 16, Layout::scattered, 0, 0}), 525'616},
      {"random colours, 256 x 256", Document(random_picture(256, 256, 3), color("#000000")), 152'915},
      {"one colour, 1024 x 1024", picture_of({"", 1024, 1024, 1, Layout::pattern, 0, 0}), 222},
      {"2 colours dithered from one to the other", Document(dither, color("#000000")), 806},
      {"16 colours in blocks, one cell in 20 at random", Document(noisy_blocks, color("#000000")), 137'738},
      // zlib's: libdeflate makes several percent more of these.
      {"shaded discs of 3,072 colours, RGB", shaded_discs(), 122'692},
      // libdeflate's, within a percent of zlib's, in half the time.
      {"sprite sheet of 3,074 colours, RGB", picture_of({"", 1024, 1024, 0, Layout::sprites, 0, 0}), 174'052},
  };
  for (const Sized& c : cases) {
    SCOPED_TRACE(c.name);
    const QByteArray png = png_of(c.document);
    EXPECT_NEAR(static_cast<double>(png.size()), c.bytes, c.bytes * 0.02) << png.size();
  }
  // Pixel art stays well below what Qt's writer makes of it.
  const Document scene = scene_picture(8, 4);
  EXPECT_LE(2 * png_of(scene).size(), qt_png(picture_raster(scene)).size());
}

// Every colour the palette took is found again; a colour it never took
// ends the search (an assertion in a debug build) instead of probing
// forever.
TEST(PngPaletteTest, FindsWhatItTookAndStopsAtWhatItNeverTook) {
  PngPalette palette;
  const auto grey = [](int k) { return static_cast<std::uint32_t>(k) * 0x010101u; };
  for (int k = 0; k < PngPalette::max_colours; ++k) ASSERT_EQ(palette.index_of(grey(k)), k);
  EXPECT_EQ(palette.index_of(0x123456), -1);
  for (int k = 0; k < PngPalette::max_colours; ++k) ASSERT_EQ(palette.find(grey(k)), k);
#ifdef NDEBUG
  EXPECT_EQ(palette.find(0x123456), -1);
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(palette.find(0x123456), "a colour the palette never took");
#endif
}

// Encodes the 1024 x 1024 picture of `layout` with memory running out at
// each of a range of points (see try_under_limits_and_exit): each attempt
// fails with the memory message or gives a PNG of exactly the picture.
[[noreturn]] void encode_under_limits_and_exit(Layout layout) {
  const Document document = picture_of({"", 1024, 1024, 200, layout, 0, 0});
  const QImage raster = picture_raster(document);
  QByteArray png;
  testing::try_under_limits_and_exit(
      0, 12 * 1024 * 1024, 512 * 1024, "cannot export 'test.png': not enough memory for a 1024 × 1024 picture",
      [&] { return message_of([&] { png = png_of(document); }); },
      [&]() -> std::string {
        QImage read_back;
        if (!read_back.loadFromData(png, "PNG") || read_back.convertToFormat(QImage::Format_RGB32) != raster) {
          return "the PNG is not the picture";
        }
        return "";
      });
}

// With memory running out at any point of the encoding (libpng's, zlib's,
// our rows', the sink's), the writer fails with the memory message, or gives
// a complete PNG of the picture; never a crash or a file cut short. Each layout runs in a fresh process, whose heap
// holds no memory freed by earlier tests for the encoder to reuse under the limit.
TEST(PngMemoryTest, RunningOutOfMemoryAnywhereGivesAnErrorOrTheWholePicture) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "AddressSanitizer's allocator stops the program where malloc would return null";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(encode_under_limits_and_exit(Layout::random), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(encode_under_limits_and_exit(Layout::scattered), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(encode_under_limits_and_exit(Layout::scene), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(encode_under_limits_and_exit(Layout::sprites), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tesselka
