// Speed of the data file and of image export on 1024 x 1024 pictures:
// loading (read_padded_data_file on the file's bytes, and once through
// load_data_file) against QJsonDocument merely parsing the same bytes, saving
// into a folder in memory and on disk, the encoder alone against a plain
// std::ostringstream one, the raster against QImage::setPixel from colour
// texts parsed with QColor, and PNG, BMP and JPEG export.
//
// Three pictures: every cell a colour from a fixed-seed generator (the
// painted file, about 11.5 MB), every cell empty (about 3.1 MB) and every
// cell one colour (flat, for export). Every benchmark checks what it made
// (the whole loaded picture, the saved bytes, the exported pixels) and fails
// when that is wrong.
//
// A plain run reports the median (with mean, deviation and variation) of ten
// repetitions of each timing, then a summary of the medians against the
// targets the file code is held to.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "median_keeper.hpp"

#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QString>
#include <QTemporaryDir>

#include "files/data_file.hpp"
#include "files/failure.hpp"
#include "files/image_export.hpp"
#include "picture/document.hpp"
#include "support/raster.hpp"

namespace {

using tesselka::ArtData;
using tesselka::ColorText;
using tesselka::Document;

constexpr int picture_side = 1024;
constexpr int timing_repetitions = 10;

enum class Kind { painted, empty, flat };

// A picture, its background and its data file text.
struct Sample {
  Document document{ArtData(picture_side, picture_side), ColorText::parse("#20A0c0").value()};
  std::string text;
};

Sample make_sample(Kind kind) {
  Sample sample;
  if (kind == Kind::painted) {
    std::mt19937 random(20240611);
    for (int row = 0; row < picture_side; ++row) {
      for (int column = 0; column < picture_side; ++column) {
        sample.document.art_data.set({column, row}, ColorText::from_rgb(random() & 0xffffff));
      }
    }
  } else if (kind == Kind::flat) {
    sample.document.art_data.fill({0, 0, picture_side - 1, picture_side - 1}, ColorText::parse("#3c7f1e").value());
  }
  sample.text = tesselka::data_file_text(sample.document);
  return sample;
}

// Built once, on first use, and kept for the whole run.
const Sample& sample(Kind kind) {
  static const Sample painted = make_sample(Kind::painted);
  static const Sample empty = make_sample(Kind::empty);
  static const Sample flat = make_sample(Kind::flat);
  switch (kind) {
    case Kind::painted: return painted;
    case Kind::empty: return empty;
    case Kind::flat: return flat;
  }
  return painted;
}

// A private folder in memory (/dev/shm), or Qt's temporary folder where
// there is no /dev/shm; removed at exit.
const QTemporaryDir& memory_folder() {
  static const QTemporaryDir folder(QFileInfo(QStringLiteral("/dev/shm")).isDir()
                                        ? QStringLiteral("/dev/shm/files_bench-XXXXXX")
                                        : QDir::tempPath() + QStringLiteral("/files_bench-XXXXXX"));
  return folder;
}

bool memory_folder_is_shm() { return memory_folder().path().startsWith(QLatin1String("/dev/shm/")); }

// A private folder on disk, beside this program in the build tree.
const QTemporaryDir& disk_folder() {
  static const QTemporaryDir folder(QStringLiteral(FILES_BENCH_DISK_FOLDER "/files_bench-XXXXXX"));
  return folder;
}

QByteArray read_whole(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The length of a written or read file, shown in decimal units (M, k).
void report_file_size(benchmark::State& state, double bytes) {
  state.counters["file_bytes"] = benchmark::Counter(bytes, benchmark::Counter::kDefaults, benchmark::Counter::kIs1000);
}

void report_text_size(benchmark::State& state, const std::string& text) {
  report_file_size(state, static_cast<double>(text.size()));
}

// Fails the run unless `loaded` is exactly the picture of `source`.
void check_loaded(benchmark::State& state, const Document& loaded, const Sample& source) {
  if (loaded.art_data.width() != picture_side || loaded.art_data.height() != picture_side) {
    state.SkipWithError("the loaded picture has the wrong size");
  } else if (!(loaded.art_data == source.document.art_data) || !(loaded.bg_color == source.document.bg_color)) {
    state.SkipWithError("the loaded picture differs from the one saved");
  }
}

// Times `load` and checks that the last picture it gave equals the source;
// returns whether it did.
template <typename Load>
bool time_loads(benchmark::State& state, const Sample& source, const Load& load) {
  Document loaded{ArtData(1, 1), ColorText()};
  try {
    for (auto _ : state) {
      loaded = load();
      benchmark::DoNotOptimize(loaded.art_data.row(0));
    }
  } catch (const tesselka::Failure& failure) {
    state.SkipWithError(failure.what());
    return false;
  }
  check_loaded(state, loaded, source);
  report_text_size(state, source.text);
  return true;
}

// Loading: parse, validate and build the picture from the file's bytes.
void load_bytes(benchmark::State& state, Kind kind) {
  const Sample& source = sample(kind);
  // The bytes with the zeroed padding the parser reads past their end, as
  // load_data_file reads a file: parsed in place, not copied first.
  std::string padded = source.text;
  padded.resize(source.text.size() + tesselka::data_file_padding, '\0');
  const std::string_view bytes(padded.data(), source.text.size());
  time_loads(state, source, [&bytes] { return tesselka::read_padded_data_file("bench.json", bytes); });
}

// The same from a file in memory, through load_data_file.
void load_file(benchmark::State& state, Kind kind) {
  const Sample& source = sample(kind);
  if (!memory_folder().isValid()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const QString path = memory_folder().filePath(QStringLiteral("load.json"));
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) ||
      file.write(source.text.data(), static_cast<qint64>(source.text.size())) !=
          static_cast<qint64>(source.text.size()) ||
      !file.flush()) {
    state.SkipWithError("the file to load could not be written");
    return;
  }
  file.close();
  if (!time_loads(state, source, [&path] { return tesselka::load_data_file(path); })) return;
  if (!memory_folder_is_shm()) state.SetLabel("no /dev/shm: Qt's temporary folder");
}

// For scale: QJsonDocument only parsing the same bytes, building no picture
// and checking nothing beyond the shape of the top level.
void baseline_qjson_parse(benchmark::State& state, Kind kind) {
  const Sample& source = sample(kind);
  const QByteArray bytes = QByteArray::fromRawData(source.text.data(), static_cast<qsizetype>(source.text.size()));
  QJsonDocument document;
  for (auto _ : state) {
    document = QJsonDocument::fromJson(bytes);
    benchmark::DoNotOptimize(document);
  }
  // The shape, and one cell: row 301, column 517.
  const QJsonArray rows = document.array().at(2).toArray();
  const std::optional<ColorText> cell = source.document.art_data.at({517, 301}).color();
  const QJsonValue expected = cell ? QJsonValue(QString::fromStdString(cell->text())) : QJsonValue(0);
  if (!document.isArray() || document.array().size() != 4 || rows.size() != picture_side ||
      rows.at(301).toArray().at(517) != expected) {
    state.SkipWithError("QJsonDocument did not parse the file");
  }
  report_text_size(state, source.text);
}

// Saving into `folder`: encode and write through QSaveFile, replacing the
// file of the previous iteration as a repeated save does.
void save(benchmark::State& state, Kind kind, const QTemporaryDir& folder) {
  const Sample& source = sample(kind);
  if (!folder.isValid()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const QString path = folder.filePath(QStringLiteral("save.json"));
  try {
    for (auto _ : state) tesselka::save_data_file(path, source.document);
  } catch (const tesselka::Failure& failure) {
    state.SkipWithError(failure.what());
    return;
  }
  if (read_whole(path) != QByteArray::fromStdString(source.text)) {
    state.SkipWithError("the saved file does not hold the picture's text");
  }
  report_text_size(state, source.text);
}

void save_in_memory(benchmark::State& state, Kind kind) {
  save(state, kind, memory_folder());
  if (!memory_folder_is_shm()) state.SetLabel("no /dev/shm: Qt's temporary folder");
}

void save_on_disk(benchmark::State& state, Kind kind) { save(state, kind, disk_folder()); }

// The encoder alone: the part of a save that is not writing.
void encode_text(benchmark::State& state, Kind kind) {
  const Sample& source = sample(kind);
  std::string text;
  for (auto _ : state) {
    text = tesselka::data_file_text(source.document);
    benchmark::DoNotOptimize(text.data());
  }
  // The sample's text comes from the same function; check its form too.
  const std::string head = "[1024, 1024, [[";
  const std::string tail = "]], \"" + source.document.bg_color.text() + "\"]";
  if (text != source.text || text.compare(0, head.size(), head) != 0 ||
      text.compare(text.size() - tail.size(), tail.size(), tail) != 0) {
    state.SkipWithError("the encoded text is not the file's form");
  }
  report_text_size(state, text);
}

// For scale: the same text written cell by cell into a std::ostringstream.
void baseline_encode_ostringstream(benchmark::State& state, Kind kind) {
  const Sample& source = sample(kind);
  std::string text;
  for (auto _ : state) {
    std::ostringstream out;
    out << '[' << picture_side << ", " << picture_side << ", [";
    for (int row = 0; row < picture_side; ++row) {
      out << (row > 0 ? ", [" : "[");
      for (int column = 0; column < picture_side; ++column) {
        if (column > 0) out << ", ";
        const std::optional<ColorText> cell = source.document.art_data.at({column, row}).color();
        if (cell) {
          out << '"' << cell->text() << '"';
        } else {
          out << '0';
        }
      }
      out << ']';
    }
    out << "], \"" << source.document.bg_color.text() << "\"]";
    text = std::move(out).str();
    benchmark::DoNotOptimize(text.data());
  }
  if (text != source.text) state.SkipWithError("the stream wrote a different text");
  report_text_size(state, text);
}

// The expected colour of a pixel of the raster: the cell's or the background.
QRgb expected_pixel(const Sample& source, int column, int row) {
  const std::optional<ColorText> cell = source.document.art_data.at({column, row}).color();
  return 0xff00'0000 | (cell ? cell->rgb() : source.document.bg_color.rgb());
}

bool has_size(const QImage& image) { return image.width() == picture_side && image.height() == picture_side; }

// For scale: the picture as a whole raster, one pixel per cell, which the
// exports no longer make (each encoder makes its rows from the cells).
void raster(benchmark::State& state, Kind kind) {
  const Sample& source = sample(kind);
  QImage image;
  for (auto _ : state) {
    image = tesselka::testing::picture_raster(source.document);
    benchmark::DoNotOptimize(image.constBits());
  }
  if (!has_size(image) || image.pixel(0, 0) != expected_pixel(source, 0, 0) ||
      image.pixel(517, 301) != expected_pixel(source, 517, 301) ||
      image.pixel(picture_side - 1, picture_side - 1) != expected_pixel(source, picture_side - 1, picture_side - 1)) {
    state.SkipWithError("the raster does not show the picture");
  }
}

// For scale: the raster as a naive program builds it, keeping a colour text
// per cell, parsing each with QColor and setting pixels one by one. The texts
// are made before the timing, as such a program holds them already.
void baseline_raster_setpixel(benchmark::State& state, Kind kind) {
  const Sample& source = sample(kind);
  std::vector<QString> texts;
  texts.reserve(static_cast<std::size_t>(picture_side) * picture_side);
  for (int row = 0; row < picture_side; ++row) {
    for (int column = 0; column < picture_side; ++column) {
      const std::optional<ColorText> cell = source.document.art_data.at({column, row}).color();
      texts.push_back(cell ? QString::fromStdString(cell->text()) : QString());
    }
  }
  const QString bg_text = QString::fromStdString(source.document.bg_color.text());
  QImage image;
  for (auto _ : state) {
    image = QImage(picture_side, picture_side, QImage::Format_RGB32);
    std::size_t i = 0;
    for (int row = 0; row < picture_side; ++row) {
      for (int column = 0; column < picture_side; ++column, ++i) {
        image.setPixel(column, row, QColor::fromString(texts[i].isEmpty() ? bg_text : texts[i]).rgb());
      }
    }
    benchmark::DoNotOptimize(image.constBits());
  }
  if (image != tesselka::testing::picture_raster(source.document)) {
    state.SkipWithError("the per-pixel raster differs from the picture");
  }
}

// Export into the memory folder, in the format `suffix` names. Lossless
// formats must read back as exactly the raster; JPEG must have the size and,
// on the flat picture, a colour close to the cell's.
void export_to(benchmark::State& state, Kind kind, const char* suffix) {
  const Sample& source = sample(kind);
  if (!memory_folder().isValid()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const QString path = memory_folder().filePath(QStringLiteral("export.") + QLatin1String(suffix));
  try {
    for (auto _ : state) tesselka::export_image(path, source.document);
  } catch (const tesselka::Failure& failure) {
    state.SkipWithError(failure.what());
    return;
  }
  const QImage read_back = QImage(path).convertToFormat(QImage::Format_RGB32);
  const bool lossless = std::string_view(suffix) != "jpg";
  const auto close = [](QRgb a, QRgb b) {
    constexpr int tolerance = 3;
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
  };
  if (!has_size(read_back)) {
    state.SkipWithError("the exported file does not read back as a 1024 x 1024 image");
  } else if (lossless && read_back != tesselka::testing::picture_raster(source.document)) {
    state.SkipWithError("the exported image differs from the picture");
  } else if (!lossless && kind == Kind::flat && !close(read_back.pixel(517, 301), expected_pixel(source, 517, 301))) {
    state.SkipWithError("the exported JPEG is not the picture's colour");
  }
  report_file_size(state, static_cast<double>(QFileInfo(path).size()));
  if (!memory_folder_is_shm()) state.SetLabel("no /dev/shm: Qt's temporary folder");
}

void timed_in_ms(benchmark::internal::Benchmark* bench) {
  bench->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(timing_repetitions)->ReportAggregatesOnly(true);
}

BENCHMARK_CAPTURE(load_bytes, painted, Kind::painted)->Apply(timed_in_ms);
BENCHMARK_CAPTURE(baseline_qjson_parse, painted, Kind::painted)->Apply(timed_in_ms);
BENCHMARK_CAPTURE(load_bytes, empty, Kind::empty)->Apply(timed_in_ms);
BENCHMARK_CAPTURE(baseline_qjson_parse, empty, Kind::empty)->Apply(timed_in_ms);
BENCHMARK_CAPTURE(load_file, painted, Kind::painted)->Apply(timed_in_ms);

BENCHMARK_CAPTURE(save_in_memory, painted, Kind::painted)->Apply(timed_in_ms);
BENCHMARK_CAPTURE(save_in_memory, empty, Kind::empty)->Apply(timed_in_ms);
BENCHMARK_CAPTURE(save_on_disk, painted, Kind::painted)->Apply(timed_in_ms);
BENCHMARK_CAPTURE(save_on_disk, empty, Kind::empty)->Apply(timed_in_ms);
BENCHMARK_CAPTURE(encode_text, painted, Kind::painted)->Apply(timed_in_ms);
BENCHMARK_CAPTURE(encode_text, empty, Kind::empty)->Apply(timed_in_ms);
BENCHMARK_CAPTURE(baseline_encode_ostringstream, painted, Kind::painted)->Apply(timed_in_ms);

BENCHMARK_CAPTURE(raster, painted, Kind::painted)->Apply(timed_in_ms);
BENCHMARK_CAPTURE(raster, empty, Kind::empty)->Apply(timed_in_ms);
BENCHMARK_CAPTURE(baseline_raster_setpixel, painted, Kind::painted)->Apply(timed_in_ms);
BENCHMARK_CAPTURE(export_to, png_painted, Kind::painted, "png")->Apply(timed_in_ms);
BENCHMARK_CAPTURE(export_to, png_flat, Kind::flat, "png")->Apply(timed_in_ms);
BENCHMARK_CAPTURE(export_to, bmp_painted, Kind::painted, "bmp")->Apply(timed_in_ms);
BENCHMARK_CAPTURE(export_to, bmp_flat, Kind::flat, "bmp")->Apply(timed_in_ms);
BENCHMARK_CAPTURE(export_to, jpeg_painted, Kind::painted, "jpg")->Apply(timed_in_ms);
BENCHMARK_CAPTURE(export_to, jpeg_flat, Kind::flat, "jpg")->Apply(timed_in_ms);

// One line per target: the measured value, the limit and whether it holds.
// Targets whose benchmarks did not run (filtered out, or failed) are left out.
void print_targets(const MedianKeeper& medians) {
  struct Target {
    const char* what;
    double value;
    double limit;
    const char* unit;
  };
  const Target targets[] = {
      {"load painted (from bytes)", medians.median("load_bytes/painted"), 40, " ms"},
      {"load painted / QJsonDocument parse",
       medians.median("load_bytes/painted") / medians.median("baseline_qjson_parse/painted"), 0.5, ""},
      {"load empty / QJsonDocument parse",
       medians.median("load_bytes/empty") / medians.median("baseline_qjson_parse/empty"), 0.5, ""},
      {"save painted, in memory", medians.median("save_in_memory/painted"), 25, " ms"},
      {"save empty, in memory", medians.median("save_in_memory/empty"), 25, " ms"},
      {"raster painted", medians.median("raster/painted"), 2, " ms"},
  };
  std::printf("\nTargets (medians of this run)\n");
  for (const Target& target : targets) {
    if (std::isnan(target.value)) continue;
    std::printf("  %-38s %8.3f%-3s <= %5.2f%-3s %s\n", target.what, target.value, target.unit, target.limit,
                target.unit, target.value <= target.limit ? "met" : "MISSED");
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  // No application object: QImage and its image plugins (JPEG among them)
  // work without one, so the program needs no display and no platform.
  if (!memory_folder_is_shm()) {
    std::fprintf(stderr, "files_bench: no /dev/shm; the in-memory runs use %s\n", qPrintable(memory_folder().path()));
  }

  // Colours only on a terminal, as the default reporter does.
  MedianKeeper reporter(isatty(fileno(stdout)) != 0 ? benchmark::ConsoleReporter::OO_Color
                                                    : benchmark::ConsoleReporter::OO_None);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_targets(reporter);
  benchmark::Shutdown();
  return 0;
}
