// Speed and memory of the art canvas on a 1024 x 1024 picture of random
// colours, shown in a real editor window: full redraws as the zoom commands do
// them, single paints of the whole view at three zoom levels, a per-cell
// QPainter drawing of the same view for scale, a rectangle over the whole
// picture against the same painted cell by cell, and resident memory across
// repeated redraws.
//
// A plain run reports the median (with mean, deviation and variation) of
// several repetitions of each timing.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTest>

#include "editor/art_canvas.hpp"
#include "editor/main_window.hpp"
#include "editor/qt_desktop.hpp"
#include "editor/tesselka.hpp"
#include "picture/document.hpp"
#include "picture/view.hpp"
#include "support/headless_qt.hpp"
#include "support/paint_recorder.hpp"
#include "support/random_picture.hpp"
#include "support/screen.hpp"

namespace {

using tesselka::ArtCanvas;
using tesselka::ColorText;
using tesselka::Document;
using tesselka::Tesselka;
using tesselka::View;
using tesselka::testing::PaintRecorder;

constexpr int picture_side = 1024;
constexpr int timing_repetitions = 10;

// Zoom steps of the view menu; zoom_to() reaches a zoom level with them.
constexpr double zoom_in_step = 1.1;
constexpr double zoom_reset_step = 1.0;
constexpr double zoom_out_step = 0.9;

// Every cell painted with a colour from a fixed-seed generator, so each run
// draws the same picture.
void fill_with_random_colors(Document& document) {
  document.art_data = tesselka::testing::every_cell_random(picture_side, picture_side, 20240611);
}

// Resets the zoom to 1, then takes `step` until the zoom stops changing: the
// smallest zoom for the zoom-out step, the largest for the zoom-in step, zoom
// 1 for the reset.
void zoom_to(View& view, double step) {
  view.zoom_by(zoom_reset_step);
  if (step == zoom_reset_step) return;
  for (double before = 0; before != view.zoom_ratio;) {
    before = view.zoom_ratio;
    view.zoom_by(step);
  }
}

void report_zoom(benchmark::State& state, const View& view) {
  state.counters["zoom"] = view.zoom_ratio;
  state.counters["cell_px"] = view.square_length();
}

// Resident memory of this process, from /proc/self/statm; 0 if unreadable.
double resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  long total_pages = 0;
  long resident_pages = 0;
  if (!(statm >> total_pages >> resident_pages)) return 0;
  return static_cast<double>(resident_pages) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

constexpr double mebibyte = 1024.0 * 1024.0;

// A shown main window holding an editor whose picture is the random 1024 x
// 1024 one, with every paint asked for so far done.
class ShownEditor {
 public:
  ShownEditor() : root_(desktop_), editor_(&root_.editor()) {
    fill_with_random_colors(editor_->document());
    editor_->canvas().full_redraw();
    root_.show();
    exposed_ = QTest::qWaitForWindowExposed(&root_);
    QCoreApplication::processEvents();
  }

  bool exposed() const { return exposed_; }
  Tesselka& editor() { return *editor_; }
  ArtCanvas& canvas() { return editor_->canvas(); }

  // Sets the zoom level reached with `step` and redraws for it.
  void set_zoom_level(double step) {
    zoom_to(editor_->view(), step);
    canvas().full_redraw();
    QCoreApplication::processEvents();
  }

 private:
  tesselka::QtDesktop desktop_;  // outlives root_, which owns the editor
  tesselka::MainWindow root_;
  Tesselka* editor_;
  bool exposed_ = false;
};

std::unique_ptr<ShownEditor> show_editor(benchmark::State& state) {
  auto shown = std::make_unique<ShownEditor>();
  if (!shown->exposed()) {
    state.SkipWithError("the editor window was never exposed");
    return nullptr;
  }
  return shown;
}

// Whether the window's backing store shows the display colour of `cell` at
// `position` in the canvas; true when the backing store keeps no image that
// could be read back.
bool backing_store_shows(ShownEditor& shown, tesselka::CellPos cell, QPoint position) {
  const QWidget& viewport = *shown.canvas().viewport();
  const QImage pixels = tesselka::testing::on_screen(viewport);
  if (pixels.isNull()) return true;
  const QPoint pixel = position * viewport.devicePixelRatio();
  return pixels.pixel(pixel) == (shown.editor().document().display_rgb(cell) | 0xff000000);
}

// Fails the run unless the canvas got `expected` paints, each of all of it, and
// the window's backing store shows the picture: the cell nearest the middle of
// the view must have its colour at its centre.
void check_painted(benchmark::State& state, ShownEditor& shown, const PaintRecorder& paints, std::int64_t expected) {
  if (paints.whole() != expected || paints.partial() != 0) {
    state.SkipWithError("the canvas was not painted whole exactly once per redraw");
    return;
  }
  const double length = shown.editor().view().square_length();
  // The view stays scrolled to the top left corner.
  const int cell = static_cast<int>(View::cvs_art_length * 0.5 / length);
  const int centre = static_cast<int>(std::lround((cell + 0.5) * length));
  if (!backing_store_shows(shown, {cell, cell}, QPoint(centre, centre))) {
    state.SkipWithError("the backing store does not show the picture");
  }
}

// One paint of the whole view into the window's backing store, now, then the
// events still queued (such as an update() a redraw asked for).
void paint_now(ShownEditor& shown) {
  shown.canvas().viewport()->repaint();
  QCoreApplication::processEvents();
}

// A zoom command's full redraw, and its paint.
void redraw_and_paint(ShownEditor& shown, double ratio) {
  shown.editor().zoom_display(ratio);
  paint_now(shown);
}

// Times full redraws, the ratio of each taken in turn from `ratios`.
template <std::size_t count>
void time_full_redraws(benchmark::State& state, const double (&ratios)[count]) {
  const auto shown = show_editor(state);
  if (!shown) return;
  PaintRecorder paints(*shown->canvas().viewport());
  std::size_t next = 0;
  for (auto _ : state) {
    redraw_and_paint(*shown, ratios[next]);
    next = (next + 1) % count;
  }
  check_painted(state, *shown, paints, state.iterations());
  report_zoom(state, shown->editor().view());
}

void full_redraw_zoom_in(benchmark::State& state) {
  constexpr double ratios[] = {zoom_in_step};
  time_full_redraws(state, ratios);
}

void full_redraw_zoom_in_out(benchmark::State& state) {
  constexpr double ratios[] = {zoom_in_step, zoom_out_step};
  time_full_redraws(state, ratios);
}

// One paint of the whole 700 x 700 view at the zoom level `zoom_step` reaches.
void paint_view(benchmark::State& state, double zoom_step) {
  const auto shown = show_editor(state);
  if (!shown) return;
  shown->set_zoom_level(zoom_step);
  PaintRecorder paints(*shown->canvas().viewport());
  for (auto _ : state) paint_now(*shown);
  check_painted(state, *shown, paints, state.iterations());
  report_zoom(state, shown->editor().view());
}

// Draws the cells of `picture` that the view shows from the canvas origin one
// at a time, each a filled rectangle and a black outline, with the canvas's
// rounding of cell boundaries. Returns the number of cells drawn.
int paint_cell_by_cell(QImage& image, const Document& picture, const View& view) {
  const double length = view.square_length();
  const auto boundary = [length](int k) { return static_cast<int>(std::lround(k * length)); };
  const auto visible = [length](int pixels, int cells) {
    return std::min(cells, static_cast<int>(std::ceil(pixels / length)));
  };
  const int columns = visible(image.width(), picture.art_width());
  const int rows = visible(image.height(), picture.art_height());

  QPainter painter(&image);
  painter.setPen(Qt::black);
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      const QRect cell(QPoint(boundary(column), boundary(row)), QPoint(boundary(column + 1), boundary(row + 1)));
      painter.fillRect(cell, QColor(picture.display_rgb({column, row})));
      painter.drawRect(cell);
    }
  }
  return columns * rows;
}

// For scale: the same view drawn cell by cell with QPainter into an image.
void baseline_cell_by_cell_paint(benchmark::State& state, double zoom_step) {
  Document picture;
  View view;
  fill_with_random_colors(picture);
  zoom_to(view, zoom_step);
  QImage image(View::cvs_art_length, View::cvs_art_length, QImage::Format_RGB32);
  int cells = 0;
  for (auto _ : state) {
    cells = paint_cell_by_cell(image, picture, view);
    benchmark::DoNotOptimize(image.constBits());
    benchmark::ClobberMemory();
  }
  state.counters["cells"] = cells;
  report_zoom(state, view);
}

// Resident memory after the first full redraw and paint, and after the
// twentieth, zooming in and out in turn.
void resident_memory_redraws(benchmark::State& state) {
  constexpr int redraws = 20;
  const auto shown = show_editor(state);
  if (!shown) return;
  PaintRecorder paints(*shown->canvas().viewport());
  double after_first = 0;
  double after_last = 0;
  for (auto _ : state) {
    redraw_and_paint(*shown, zoom_in_step);
    after_first = resident_bytes();
    for (int i = 1; i < redraws; ++i) redraw_and_paint(*shown, i % 2 == 1 ? zoom_out_step : zoom_in_step);
    after_last = resident_bytes();
  }
  check_painted(state, *shown, paints, redraws * state.iterations());
  if (after_first <= 0) {
    state.SkipWithError("/proc/self/statm could not be read");
    return;
  }
  state.counters["rss_after_1_MiB"] = after_first / mebibyte;
  state.counters["rss_after_20_MiB"] = after_last / mebibyte;
  state.counters["rss_growth_KiB"] = (after_last - after_first) / 1024.0;
  state.counters["rss_ratio"] = after_last / after_first;
}

// A rectangle over the whole picture, as the rectangle tool makes it: the
// first corner waits in cell (0, 0), the second press lands on cell (1023,
// 1023) in the view scrolled to the far corner; then the fill and one paint of
// the view. The colour alternates so that every run changes every cell.
void whole_picture_rectangle(benchmark::State& state) {
  const auto shown = show_editor(state);
  if (!shown) return;
  Document& picture = shown->editor().document();
  tesselka::Tool& tool = shown->editor().tool();
  tool.pen_mode = tesselka::PenMode::line;
  ArtCanvas& canvas = shown->canvas();
  canvas.horizontalScrollBar()->setValue(canvas.horizontalScrollBar()->maximum());
  canvas.verticalScrollBar()->setValue(canvas.verticalScrollBar()->maximum());
  QCoreApplication::processEvents();
  const tesselka::CanvasPoint far_corner = canvas.canvas_point({0, 0});
  const auto far_side = [](double offset) {
    return static_cast<int>((picture_side - 0.5) * View::square_length10 - offset);
  };
  const QPoint press_at(far_side(far_corner.x), far_side(far_corner.y));
  const ColorText colors[] = {ColorText::parse("#123456").value(), ColorText::parse("#fedcba").value()};
  std::size_t next = 0;
  for (auto _ : state) {
    tool.pixel_color = colors[next];
    next = 1 - next;
    tool.line_point0 = tesselka::CanvasPoint{5, 5};
    QTest::mousePress(canvas.viewport(), Qt::LeftButton, {}, press_at);
    paint_now(*shown);
    state.PauseTiming();
    QTest::mouseRelease(canvas.viewport(), Qt::LeftButton, {}, press_at);
    state.ResumeTiming();
  }
  const tesselka::CellPos last{picture_side - 1, picture_side - 1};
  const tesselka::Cell painted(tool.pixel_color);
  if (picture.art_data.at({0, 0}) != painted || picture.art_data.at(last) != painted ||
      !backing_store_shows(*shown, last, press_at)) {
    state.SkipWithError("the rectangle was not filled and shown");
  }
}

// For scale: the same rectangle painted and drawn one cell at a time.
void baseline_rectangle_cell_by_cell(benchmark::State& state) {
  const auto shown = show_editor(state);
  if (!shown) return;
  Document& picture = shown->editor().document();
  ArtCanvas& canvas = shown->canvas();
  const ColorText colors[] = {ColorText::parse("#123456").value(), ColorText::parse("#fedcba").value()};
  std::size_t next = 0;
  for (auto _ : state) {
    const ColorText color = colors[next];
    next = 1 - next;
    for (int row = 0; row < picture_side; ++row) {
      for (int column = 0; column < picture_side; ++column) {
        picture.art_data.set({column, row}, color);
        canvas.draw_cell({column, row});
      }
    }
    paint_now(*shown);
  }
}

// The offscreen platform warns, on every window shown, that it cannot pass on
// size hints; that says nothing about the canvas and would bury the results.
QtMessageHandler qt_message_handler = nullptr;

void drop_size_hint_warnings(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.contains(QLatin1String("propagateSizeHints"))) return;
  if (qt_message_handler != nullptr) qt_message_handler(type, context, message);
}

void timed_in_ms(benchmark::internal::Benchmark* bench) {
  bench->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(timing_repetitions)->ReportAggregatesOnly(true);
}

// The memory run comes first, while the process has done nothing else.
BENCHMARK(resident_memory_redraws)->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(full_redraw_zoom_in)->Apply(timed_in_ms);
BENCHMARK(full_redraw_zoom_in_out)->Apply(timed_in_ms);
BENCHMARK_CAPTURE(paint_view, smallest_zoom, zoom_out_step)->Apply(timed_in_ms);
BENCHMARK_CAPTURE(paint_view, zoom_1, zoom_reset_step)->Apply(timed_in_ms);
BENCHMARK_CAPTURE(paint_view, largest_zoom, zoom_in_step)->Apply(timed_in_ms);
BENCHMARK_CAPTURE(baseline_cell_by_cell_paint, smallest_zoom, zoom_out_step)->Apply(timed_in_ms);
BENCHMARK_CAPTURE(baseline_cell_by_cell_paint, zoom_1, zoom_reset_step)->Apply(timed_in_ms);
BENCHMARK(whole_picture_rectangle)->Apply(timed_in_ms);
BENCHMARK(baseline_rectangle_cell_by_cell)->Apply(timed_in_ms);

}  // namespace

int main(int argc, char** argv) {
  qt_message_handler = qInstallMessageHandler(drop_size_hint_warnings);

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  // Qt sees only the program name, so no benchmark option can reach it.
  tesselka::testing::HeadlessQt qt(argv);

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
