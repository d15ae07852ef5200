// PNG export of 1024 x 1024 pictures: our writer against Qt's QImageWriter
// and against libpng at its defaults with no trials, all in the same run, and
// the bytes against what two reference optimizers make of the same raster.
//
// What is timed, for each: from the Document to the complete PNG file in
// memory. Ours makes its rows from the cells as libpng asks for them; Qt's
// writer and libpng at its defaults are given the raster (one pixel per
// cell), whose making is timed with them, and alone too, for scale. Writing
// the bytes to disk is the same for all and left out.
//
// Pictures: every cell a random colour; each cell one of 16 colours at
// random; each cell one of 256 colours at random; the same 256 colours in
// diagonal bands; the README's screenshot scene, each cell 8 x 8 and the
// scene 4 x 4 times; a sprite sheet of 3,074 colours; one colour; a
// 2-colour gradient in ordered dithering; and 16 colours in 16 x 16 blocks
// with one cell in 20 at random. Every result is read back with Qt's reader
// and compared pixel for pixel with the raster; a difference fails the
// benchmark.
//
// A plain run reports the median of seven repetitions of each timing (wall
// time, and the CPU time of the whole process, which counts our encoder's
// own threads), with the file size as a counter, then a table of ours
// against the others, with the targets the PNG writer is held to; the time
// target is on wall time. `png_bench --dump=FOLDER` writes
// the rasters instead, for measuring the references again.

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <png.h>

#include <benchmark/benchmark.h>

#include "median_keeper.hpp"

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QString>

#include "files/failure.hpp"
#include "files/png_writer.hpp"
#include "picture/document.hpp"
#include "support/qt_png.hpp"
#include "support/raster.hpp"
#include "support/random_picture.hpp"
#include "support/sample_scene.hpp"

namespace {

using tesselka::ArtData;
using tesselka::ColorText;
using tesselka::Document;
using tesselka::testing::picture_raster;

constexpr int picture_side = 1024;
constexpr int timing_repetitions = 7;

enum class Kind { random, sixteen, two_fifty_six, bands, scene, sprites, flat, dither, noisy_blocks };

constexpr Kind all_kinds[] = {Kind::random,  Kind::sixteen, Kind::two_fifty_six, Kind::bands,       Kind::scene,
                              Kind::sprites, Kind::flat,    Kind::dither,        Kind::noisy_blocks};

ColorText colour(const char* text) { return ColorText::parse(text).value(); }

Document make_picture(Kind kind) {
  // The scene's cells 8 x 8 each, the scene 4 x 4 times.
  if (kind == Kind::scene) return tesselka::testing::scene_picture(8, 4);
  Document document{ArtData(picture_side, picture_side), colour("#9BD4F5")};
  std::mt19937 random(20240611);
  std::array<ColorText, 256> palette;
  for (ColorText& entry : palette) entry = ColorText::from_rgb(random() & 0xffffff);
  if (kind == Kind::sprites) {
    tesselka::testing::draw_sprites(document.art_data, random);
    return document;
  }
  // Blocks of 16 x 16 cells, each one of 16 colours.
  std::vector<std::uint8_t> blocks(static_cast<std::size_t>(picture_side / 16 * picture_side / 16));
  for (std::uint8_t& block : blocks) block = static_cast<std::uint8_t>(random() % 16);
  // Ordered dithering: the 8 x 8 Bayer matrix.
  constexpr std::array<std::array<int, 8>, 8> bayer{{{0, 32, 8, 40, 2, 34, 10, 42},
                                                     {48, 16, 56, 24, 50, 18, 58, 26},
                                                     {12, 44, 4, 36, 14, 46, 6, 38},
                                                     {60, 28, 52, 20, 62, 30, 54, 22},
                                                     {3, 35, 11, 43, 1, 33, 9, 41},
                                                     {51, 19, 59, 27, 49, 17, 57, 25},
                                                     {15, 47, 7, 39, 13, 45, 5, 37},
                                                     {63, 31, 55, 23, 61, 29, 53, 21}}};
  for (int row = 0; row < picture_side; ++row) {
    for (int column = 0; column < picture_side; ++column) {
      std::optional<ColorText> cell;
      switch (kind) {
        case Kind::random: cell = ColorText::from_rgb(random() & 0xffffff); break;
        case Kind::sixteen: cell = palette[random() % 16]; break;
        case Kind::two_fifty_six: cell = palette[random() % 256]; break;
        case Kind::bands: cell = palette[static_cast<std::size_t>((row + column) / 4 % 256)]; break;
        case Kind::flat: cell = colour("#5DBB63"); break;
        case Kind::dither: {
          // From all the first colour on the left to all the second on the right.
          const int level = column * 65 / picture_side;
          const int threshold = bayer[static_cast<std::size_t>(row % 8)][static_cast<std::size_t>(column % 8)];
          cell = threshold < level ? colour("#F2C14E") : colour("#1B2A49");
          break;
        }
        case Kind::noisy_blocks: {
          const std::size_t block = static_cast<std::size_t>(row / 16) * static_cast<std::size_t>(picture_side / 16) +
                                    static_cast<std::size_t>(column / 16);
          // One cell in 20 a colour of the 16 at random.
          const bool noise = random() % 20 == 0;
          cell = palette[noise ? random() % 16 : blocks[block]];
          break;
        }
        case Kind::scene:
        case Kind::sprites: break;
      }
      if (cell) document.art_data.set({column, row}, *cell);
    }
  }
  return document;
}

// Built once, on first use, and kept for the whole run.
const Document& picture(Kind kind) {
  static const std::map<Kind, Document> pictures = [] {
    std::map<Kind, Document> made;
    for (Kind kind : all_kinds) made.emplace(kind, make_picture(kind));
    return made;
  }();
  return pictures.at(kind);
}

// File sizes by benchmark name, for the closing table.
std::map<std::string, double>& sizes() {
  static std::map<std::string, double> by_name;
  return by_name;
}

// Fails the run unless `png` reads back as exactly the picture's raster;
// otherwise reports its size.
void check_and_report(benchmark::State& state, const std::string& name, const Document& document,
                      const QByteArray& png) {
  QImage read_back;
  if (png.isEmpty() || !read_back.loadFromData(png, "PNG")) {
    state.SkipWithError("no PNG was written");
    return;
  }
  if (read_back.convertToFormat(QImage::Format_RGB32) != picture_raster(document)) {
    state.SkipWithError("the PNG differs from the picture");
    return;
  }
  const auto bytes = static_cast<double>(png.size());
  state.counters["file_bytes"] = benchmark::Counter(bytes, benchmark::Counter::kDefaults, benchmark::Counter::kIs1000);
  sizes()[name] = bytes;
}

void ours(benchmark::State& state, Kind kind, const char* name) {
  const Document& document = picture(kind);
  const tesselka::ImageTarget target{tesselka::Operation::export_image, QStringLiteral("bench.png")};
  // One buffer for every run, as a file's pages are there to be written
  // again: what is timed is the encoder, not fresh memory for its output.
  QByteArray png;
  try {
    for (auto _ : state) {
      png.resize(0);
      tesselka::write_png(document, target, [&png](std::string_view piece) {
        png.append(piece.data(), static_cast<qsizetype>(piece.size()));
        return true;
      });
      benchmark::DoNotOptimize(png.constData());
    }
  } catch (const tesselka::Failure& failure) {
    state.SkipWithError(failure.what());
    return;
  }
  check_and_report(state, std::string("ours/") + name, document, png);
}

void qt(benchmark::State& state, Kind kind, const char* name) {
  const Document& document = picture(kind);
  QByteArray png;
  for (auto _ : state) {
    png = tesselka::testing::qt_png(picture_raster(document));
    benchmark::DoNotOptimize(png.constData());
  }
  check_and_report(state, std::string("qt/") + name, document, png);
}

// The same picture through libpng at its defaults, no trials: the smallest
// form that holds its colours (a palette at the fewest bits a pixel, or
// 8-bit RGB) as ours writes it, and libpng's own filters and zlib's default
// level. What our choice of filters and zlib settings must beat.
struct DefaultsOutput {
  QByteArray* png;
};

void append_bytes(png_structp png, png_bytep bytes, std::size_t length) {
  static_cast<DefaultsOutput*>(png_get_io_ptr(png))
      ->png->append(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(length));
}

void flush_nothing(png_structp) {}

// The raster's colours as palette entries and the index of each pixel, or
// no entries when it has more than 256.
struct Indexed {
  std::vector<png_color> colours;
  std::vector<std::uint8_t> indices;
};

Indexed indexed(const QImage& raster) {
  Indexed found;
  std::unordered_map<std::uint32_t, std::uint8_t> index_of;
  found.indices.reserve(static_cast<std::size_t>(raster.width()) * static_cast<std::size_t>(raster.height()));
  for (int r = 0; r < raster.height(); ++r) {
    const auto* pixels = reinterpret_cast<const std::uint32_t*>(raster.constScanLine(r));
    // Neighbours mostly share their colour: the last one is looked up once.
    std::uint32_t last = 0xffff'ffff;
    std::uint8_t last_index = 0;
    for (int c = 0; c < raster.width(); ++c) {
      const std::uint32_t rgb = pixels[c] & 0xffffff;
      if (rgb != last) {
        const auto [entry, added] = index_of.emplace(rgb, static_cast<std::uint8_t>(found.colours.size()));
        if (added) {
          if (found.colours.size() == 256) return {};
          found.colours.push_back(
              {static_cast<png_byte>(rgb >> 16), static_cast<png_byte>(rgb >> 8), static_cast<png_byte>(rgb)});
        }
        last = rgb;
        last_index = entry->second;
      }
      found.indices.push_back(last_index);
    }
  }
  return found;
}

// Empty when libpng fails.
QByteArray libpng_defaults_png(const QImage& raster, const Indexed& palette) {
  const int width = raster.width();
  const bool indexed = !palette.colours.empty();
  const auto count = palette.colours.size();
  QByteArray png;
  DefaultsOutput output{&png};
  png_structp writer = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(writer);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 3);
  if (setjmp(png_jmpbuf(writer)) != 0) {
    png_destroy_write_struct(&writer, &info);
    return {};
  }
  png_set_write_fn(writer, &output, append_bytes, flush_nothing);
  png_set_IHDR(writer, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(raster.height()),
               !indexed      ? 8
               : count <= 2  ? 1
               : count <= 4  ? 2
               : count <= 16 ? 4
                             : 8,
               indexed ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (indexed) png_set_PLTE(writer, info, palette.colours.data(), static_cast<int>(count));
  png_write_info(writer, info);
  if (indexed) png_set_packing(writer);
  for (int r = 0; r < raster.height(); ++r) {
    if (indexed) {
      png_write_row(writer, palette.indices.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(width));
      continue;
    }
    const auto* pixels = reinterpret_cast<const std::uint32_t*>(raster.constScanLine(r));
    for (int c = 0; c < width; ++c) {
      const auto at = static_cast<std::size_t>(c) * 3;
      row[at] = static_cast<std::uint8_t>(pixels[c] >> 16);
      row[at + 1] = static_cast<std::uint8_t>(pixels[c] >> 8);
      row[at + 2] = static_cast<std::uint8_t>(pixels[c]);
    }
    png_write_row(writer, row.data());
  }
  png_write_end(writer, nullptr);
  png_destroy_write_struct(&writer, &info);
  return png;
}

void libpng_defaults(benchmark::State& state, Kind kind, const char* name) {
  const Document& document = picture(kind);
  QByteArray png;
  for (auto _ : state) {
    const QImage raster = picture_raster(document);
    png = libpng_defaults_png(raster, indexed(raster));
    benchmark::DoNotOptimize(png.constData());
  }
  check_and_report(state, std::string("defaults/") + name, document, png);
}

void raster(benchmark::State& state, Kind kind) {
  const Document& document = picture(kind);
  for (auto _ : state) {
    const QImage image = picture_raster(document);
    benchmark::DoNotOptimize(image.constBits());
  }
}

void timed_in_ms(benchmark::internal::Benchmark* bench) {
  // The CPU time of every thread of the process, so that an encoder's
  // threads of its own count.
  bench->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->MeasureProcessCPUTime()
      ->Repetitions(timing_repetitions)
      ->ReportAggregatesOnly(true);
}

#define PNG_BENCH_KIND(kind)                                                       \
  BENCHMARK_CAPTURE(ours, kind, Kind::kind, #kind)->Apply(timed_in_ms);            \
  BENCHMARK_CAPTURE(libpng_defaults, kind, Kind::kind, #kind)->Apply(timed_in_ms); \
  BENCHMARK_CAPTURE(qt, kind, Kind::kind, #kind)->Apply(timed_in_ms)

BENCHMARK_CAPTURE(raster, random, Kind::random)->Apply(timed_in_ms);
PNG_BENCH_KIND(random);
PNG_BENCH_KIND(sixteen);
PNG_BENCH_KIND(two_fifty_six);
PNG_BENCH_KIND(bands);
PNG_BENCH_KIND(scene);
PNG_BENCH_KIND(sprites);
PNG_BENCH_KIND(flat);
PNG_BENCH_KIND(dither);
PNG_BENCH_KIND(noisy_blocks);

double size_of(const std::string& name) {
  const auto found = sizes().find(name);
  return found == sizes().end() ? std::nan("") : found->second;
}

// What the two reference optimizers make of each raster, measured once on
// the rasters --dump writes (Debian 12: ImageMagick 6.9.11 and optipng
// 0.7.7): `convert -size 1024x1024 -depth 8 rgb:NAME.rgb NAME.png`, the
// ImageMagick defaults, and `optipng -o7` on Qt's PNG of the raster. Both
// are deterministic; they are run neither here nor in CI.
struct Reference {
  const char* picture;
  const char* name;
  double imagemagick_bytes;
  double optipng_bytes;
};

const Reference references[] = {
    {"random colours", "random", 3'151'991, 3'147'316},
    {"16 colours, scattered", "sixteen", 598'590, 525'536},
    {"256 colours, scattered", "two_fifty_six", 2'862'467, 1'050'624},
    {"256 colours, bands", "bands", 35'858, 8'580},
    {"README scene", "scene", 3'961, 3'592},
    {"sprite sheet", "sprites", 243'937, 162'654},
    {"flat, one colour", "flat", 415, 243},
    {"dithered 2-colour gradient", "dither", 3'273, 945},
    {"16 colours, noisy blocks", "noisy_blocks", 164'714, 137'588},
};

// Ours against libpng's defaults and Qt's per picture, all timed in this
// run, and the bytes against the pinned references. The targets: the file no
// larger than ImageMagick's and at most 1.10 times optipng's; the time at
// most a third of Qt's. Pictures whose benchmarks did not run (filtered out,
// or failed) are left out.
void print_table(const MedianKeeper& medians) {
  std::printf("\nPNG from the Document to the file in memory, medians of this run\n");
  std::printf("  %-27s %7s %7s %8s %7s %10s %10s %10s %10s %10s  %s\n", "picture", "ours ms", "ours cpu", "defaults",
              "Qt ms", "ours bytes", "defaults", "Qt bytes", "ImageMagick", "optipng", "targets");
  for (const Reference& row : references) {
    const std::string name = row.name;
    const double ours_ms = medians.median("ours/" + name);
    const double ours_cpu_ms = medians.cpu_median("ours/" + name);
    const double defaults_ms = medians.median("libpng_defaults/" + name);
    const double qt_ms = medians.median("qt/" + name);
    const double ours_bytes = size_of("ours/" + name);
    const double defaults_bytes = size_of("defaults/" + name);
    const double qt_bytes = size_of("qt/" + name);
    if (std::isnan(ours_ms) || std::isnan(qt_ms) || std::isnan(ours_bytes)) continue;
    const bool fast = 3 * ours_ms <= qt_ms;
    const bool small = ours_bytes <= row.imagemagick_bytes && ours_bytes <= 1.10 * row.optipng_bytes;
    std::printf("  %-27s %7.2f %7.2f %8.2f %7.2f %10.0f %10.0f %10.0f %10.0f %10.0f  time %s, bytes %s\n", row.picture,
                ours_ms, ours_cpu_ms, defaults_ms, qt_ms, ours_bytes, defaults_bytes, qt_bytes, row.imagemagick_bytes,
                row.optipng_bytes, fast ? "met" : "MISSED", small ? "met" : "MISSED");
  }
  const double raster_ms = medians.median("raster/random");
  if (!std::isnan(raster_ms)) {
    std::printf("  (the raster alone, included in the defaults' and Qt's times: %.2f ms)\n", raster_ms);
  }
  // Each cell one of 16 colours at random carries 4 bits: no lossless file
  // of that picture holds less than this, whatever the encoder.
  const double sixteen_floor = picture_side * double{picture_side} * 4 / 8;
  const double ours_sixteen = size_of("ours/sixteen");
  if (!std::isnan(ours_sixteen)) {
    std::printf("  (16 colours, scattered: %.0f bytes of information, our file %.3f times that)\n", sixteen_floor,
                ours_sixteen / sixteen_floor);
  }
}

// Writes each picture's raster to `folder` as NAME.rgb (3 bytes a pixel, row
// by row) and NAME.png (Qt's writer), the inputs the references above were
// measured on.
bool dump_rasters(const QString& folder) {
  const char* names[] = {"random",  "sixteen", "two_fifty_six", "bands",       "scene",
                         "sprites", "flat",    "dither",        "noisy_blocks"};
  for (std::size_t i = 0; i < std::size(all_kinds); ++i) {
    const QImage raster = picture_raster(picture(all_kinds[i]));
    QFile rgb(folder + "/" + names[i] + ".rgb");
    if (!rgb.open(QIODevice::WriteOnly)) return false;
    const QImage packed = raster.convertToFormat(QImage::Format_RGB888);
    for (int r = 0; r < packed.height(); ++r) {
      rgb.write(reinterpret_cast<const char*>(packed.constScanLine(r)), packed.width() * 3);
    }
    QFile png(folder + "/" + names[i] + ".png");
    if (!png.open(QIODevice::WriteOnly) || png.write(tesselka::testing::qt_png(raster)) < 0) return false;
    std::printf("%s: %d x %d\n", names[i], raster.width(), raster.height());
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // --dump=FOLDER writes the rasters and runs nothing else.
  constexpr std::string_view dump = "--dump=";
  if (argc == 2 && std::string_view(argv[1]).starts_with(dump)) {
    return dump_rasters(QString::fromUtf8(argv[1] + dump.size())) ? 0 : 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  MedianKeeper reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  print_table(reporter);
  return 0;
}
