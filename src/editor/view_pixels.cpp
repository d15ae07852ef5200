#include "editor/view_pixels.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

namespace tesselka {

namespace {

// What a pixel along one axis shows: a cell index (0 or more) or one of these.
constexpr int outside_picture = -1;
constexpr int grid_line = -2;

constexpr QRgb black = 0xff000000;
constexpr QRgb white = 0xffffffff;

// Boundary k, in pixels of `unit` pixels per cell.
long boundary(int k, double unit) { return std::lround(k * unit); }

// Classifies `count` pixels along one axis, starting at pixel `first` from the
// canvas origin, for a picture of `cells` cells of `unit` pixels each and grid
// lines `line_width` pixels wide.
void classify_axis(double unit, int cells, int line_width, long first, int count, std::vector<int>& kinds) {
  kinds.resize(static_cast<std::size_t>(count));
  const long end = boundary(cells, unit) + line_width;
  int k = first <= 0 ? 0 : static_cast<int>(std::min<double>(cells, std::floor(first / unit)));
  while (k > 0 && boundary(k, unit) > first) --k;
  for (int i = 0; i < count; ++i) {
    const long pixel = first + i;
    if (pixel < 0 || pixel >= end) {
      kinds[i] = outside_picture;
      continue;
    }
    while (k < cells && boundary(k + 1, unit) <= pixel) ++k;
    kinds[i] = pixel < boundary(k, unit) + line_width ? grid_line : k;
  }
}

void fill_scan_line(QRgb* line, const std::vector<int>& column_kinds, int row_kind, const Document& document) {
  const std::size_t count = column_kinds.size();
  if (row_kind == outside_picture) {
    std::fill(line, line + count, white);
  } else if (row_kind == grid_line) {
    for (std::size_t i = 0; i < count; ++i) line[i] = column_kinds[i] == outside_picture ? white : black;
  } else {
    const Cell* row = document.art_data.row(row_kind);
    const ColorText background = document.bg_color;
    for (std::size_t i = 0; i < count; ++i) {
      const int kind = column_kinds[i];
      if (kind >= 0) {
        assert(kind < document.art_width());
        line[i] = display_rgb(row[kind], background) | black;
      } else {
        line[i] = kind == grid_line ? black : white;
      }
    }
  }
}

}  // namespace

QSize view_pixels(const Document& document, const View& view, QRect area, qreal ratio, ViewPixelsScratch& scratch) {
  if (area.isEmpty()) return {};
  const double unit = view.square_length() * ratio;
  const int line_width = std::max(1, static_cast<int>(std::lround(ratio)));
  const int columns = static_cast<int>(std::lround(area.width() * ratio));
  const int rows = static_cast<int>(std::lround(area.height() * ratio));

  classify_axis(unit, document.art_width(), line_width, std::lround(area.x() * ratio), columns, scratch.column_kinds);
  classify_axis(unit, document.art_height(), line_width, std::lround(area.y() * ratio), rows, scratch.row_kinds);

  QImage& image = scratch.image;
  if (image.width() < columns || image.height() < rows) {
    // Dropped first, so the old and the new image never take memory together.
    const QSize size(std::max(image.width(), columns), std::max(image.height(), rows));
    image = QImage();
    image = QImage(size, QImage::Format_RGB32);
    // Qt answers a failed allocation with a null image.
    if (image.isNull()) return {};
  }
  const std::size_t line_bytes = static_cast<std::size_t>(columns) * sizeof(QRgb);
  for (int y = 0; y < rows; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    if (y > 0 && scratch.row_kinds[y] == scratch.row_kinds[y - 1]) {
      std::memcpy(line, image.constScanLine(y - 1), line_bytes);
    } else {
      fill_scan_line(line, scratch.column_kinds, scratch.row_kinds[y], document);
    }
  }
  return {columns, rows};
}

QImage view_pixels(const Document& document, const View& view, QRect area, qreal ratio) {
  ViewPixelsScratch scratch;
  const QSize size = view_pixels(document, view, area, ratio, scratch);
  if (size.isEmpty()) return {};
  return scratch.image;
}

}  // namespace tesselka
