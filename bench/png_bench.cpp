// PNG export of 1024 x 1024 pictures: our writer against Qt's QImageWriter
// at its default settings, in the same run.
//
// What is timed, for both: from the Document to the complete PNG file in
// memory. Ours makes its rows from the cells as libpng asks for them; Qt's
// writer is given the raster (one pixel per cell), whose making is timed with
// it, and alone too, for scale. Writing the bytes to disk is the same for both
// and left out.
//
// Pictures: every cell a random colour; each cell one of 16 colours at
// random; each cell one of 256 colours at random; the same 256 colours in
// diagonal bands; and the README's screenshot scene, each cell 8 x 8 and the
// scene 4 x 4 times. Every result is read back with Qt's reader and compared
// pixel for pixel with the raster; a difference fails the benchmark.
//
// A plain run reports the median of seven repetitions of each timing, with
// the file size as a counter, then a table of ours against Qt's and against
// the writer this one replaced, with the targets the PNG writer is held to.

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>

#include "median_keeper.hpp"

#include <QByteArray>
#include <QImage>
#include <QString>

#include "files/failure.hpp"
#include "files/png_writer.hpp"
#include "picture/document.hpp"
#include "support/qt_png.hpp"
#include "support/raster.hpp"
#include "support/sample_scene.hpp"

namespace {

using tesselka::ArtData;
using tesselka::ColorText;
using tesselka::Document;
using tesselka::testing::picture_raster;

constexpr int picture_side = 1024;
constexpr int timing_repetitions = 7;

enum class Kind { random, sixteen, two_fifty_six, bands, scene };

ColorText colour(const char* text) { return ColorText::parse(text).value(); }

Document make_picture(Kind kind) {
  // The scene's cells 8 x 8 each, the scene 4 x 4 times.
  if (kind == Kind::scene) return tesselka::testing::scene_picture(8, 4);
  Document document{ArtData(picture_side, picture_side), colour("#9BD4F5")};
  std::mt19937 random(20240611);
  std::array<ColorText, 256> palette;
  for (ColorText& entry : palette) entry = ColorText::from_rgb(random() & 0xffffff);
  for (int row = 0; row < picture_side; ++row) {
    for (int column = 0; column < picture_side; ++column) {
      std::optional<ColorText> cell;
      switch (kind) {
        case Kind::random: cell = ColorText::from_rgb(random() & 0xffffff); break;
        case Kind::sixteen: cell = palette[random() % 16]; break;
        case Kind::two_fifty_six: cell = palette[random() % 256]; break;
        case Kind::bands: cell = palette[static_cast<std::size_t>((row + column) / 4 % 256)]; break;
        case Kind::scene: break;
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
    for (Kind kind : {Kind::random, Kind::sixteen, Kind::two_fifty_six, Kind::bands, Kind::scene}) {
      made.emplace(kind, make_picture(kind));
    }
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

void raster(benchmark::State& state, Kind kind) {
  const Document& document = picture(kind);
  for (auto _ : state) {
    const QImage image = picture_raster(document);
    benchmark::DoNotOptimize(image.constBits());
  }
}

void timed_in_ms(benchmark::internal::Benchmark* bench) {
  bench->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(timing_repetitions)->ReportAggregatesOnly(true);
}

BENCHMARK_CAPTURE(raster, random, Kind::random)->Apply(timed_in_ms);
BENCHMARK_CAPTURE(ours, random, Kind::random, "random")->Apply(timed_in_ms);
BENCHMARK_CAPTURE(qt, random, Kind::random, "random")->Apply(timed_in_ms);
BENCHMARK_CAPTURE(ours, sixteen, Kind::sixteen, "sixteen")->Apply(timed_in_ms);
BENCHMARK_CAPTURE(qt, sixteen, Kind::sixteen, "sixteen")->Apply(timed_in_ms);
BENCHMARK_CAPTURE(ours, two_fifty_six, Kind::two_fifty_six, "two_fifty_six")->Apply(timed_in_ms);
BENCHMARK_CAPTURE(qt, two_fifty_six, Kind::two_fifty_six, "two_fifty_six")->Apply(timed_in_ms);
BENCHMARK_CAPTURE(ours, bands, Kind::bands, "bands")->Apply(timed_in_ms);
BENCHMARK_CAPTURE(qt, bands, Kind::bands, "bands")->Apply(timed_in_ms);
BENCHMARK_CAPTURE(ours, scene, Kind::scene, "scene")->Apply(timed_in_ms);
BENCHMARK_CAPTURE(qt, scene, Kind::scene, "scene")->Apply(timed_in_ms);

double size_of(const std::string& name) {
  const auto found = sizes().find(name);
  return found == sizes().end() ? std::nan("") : found->second;
}

// Ours against Qt's per picture, each line with its targets. Pictures whose
// benchmarks did not run (filtered out, or failed) are left out.
//
// The figures of the writer this one replaced (libdeflate and a deflate
// encoder of our own), medians on the 2-core Debian 12 machine it was
// measured on, the same run as Qt's: the bytes must stay within 5 % of
// them and never exceed Qt's; the time within 1.5 times them and a third of
// Qt's.
void print_table(const MedianKeeper& medians) {
  struct Row {
    const char* picture;
    const char* name;
    double before_ms;
    double before_bytes;
  };
  const Row rows[] = {
      {"random colours", "random", 3.69, 3'147'060},
      {"16 colours, scattered", "sixteen", 4.18, 525'480},
      {"256 colours, scattered", "two_fifty_six", 4.93, 1'050'528},
      {"256 colours, bands", "bands", 3.61, 4'687},
      {"README scene", "scene", 10.16, 2'943},
  };
  std::printf("\nPNG from the Document to the file in memory, medians of this run\n");
  std::printf("  %-24s %8s %8s %8s %10s %10s %10s  %s\n", "picture", "ours ms", "before", "Qt ms", "ours bytes",
              "before", "Qt bytes", "targets");
  for (const Row& row : rows) {
    const std::string name = row.name;
    const double ours_ms = medians.median("ours/" + name);
    const double qt_ms = medians.median("qt/" + name);
    const double ours_bytes = size_of("ours/" + name);
    const double qt_bytes = size_of("qt/" + name);
    if (std::isnan(ours_ms) || std::isnan(qt_ms) || std::isnan(ours_bytes) || std::isnan(qt_bytes)) continue;
    const bool fast = ours_ms <= 1.5 * row.before_ms && 3 * ours_ms <= qt_ms;
    const bool small = ours_bytes <= 1.05 * row.before_bytes && ours_bytes <= qt_bytes;
    std::printf("  %-24s %8.2f %8.2f %8.2f %10.0f %10.0f %10.0f  time %s, bytes %s\n", row.picture, ours_ms,
                row.before_ms, qt_ms, ours_bytes, row.before_bytes, qt_bytes, fast ? "met" : "MISSED",
                small ? "met" : "MISSED");
  }
  const double raster_ms = medians.median("raster/random");
  if (!std::isnan(raster_ms)) std::printf("  (the raster alone, included in Qt's times: %.2f ms)\n", raster_ms);
  // Each cell one of 16 colours at random carries 4 bits: no lossless file
  // of that picture holds less than this, whatever the encoder.
  const double sixteen_floor = picture_side * double{picture_side} * 4 / 8;
  const double qt_sixteen = size_of("qt/sixteen");
  if (!std::isnan(qt_sixteen)) {
    std::printf("  (16 colours, scattered: %.0f bytes of information, Qt's file %.2f times that)\n", sixteen_floor,
                qt_sixteen / sixteen_floor);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  MedianKeeper reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  print_table(reporter);
  return 0;
}
