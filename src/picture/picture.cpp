/*
 * Maps canvas points to cells, fills rectangles with the current pixel_color and steps the zoom,
 * which changes the cell that a given point falls in.
 */
#include "picture/picture.hpp"

#include <climits>
#include <cmath>
#include <utility>

namespace tesselka {

namespace {

// Truncates toward zero; values beyond int (or NaN) become a far-away index
// that no picture contains.
int truncated_index(double quotient) {
  // Negated so that NaN, which fails both comparisons, is caught too and gives INT_MIN; casting it
  // to int would be undefined.
  if (!(quotient > INT_MIN && quotient < INT_MAX)) return quotient > 0 ? INT_MAX : INT_MIN;
  return static_cast<int>(quotient);
}

}  // namespace

CellPos Picture::cell_at(CanvasPoint point) const {
  return {truncated_index(point.x / square_length), truncated_index(point.y / square_length)};
}

std::optional<CellRect> Picture::fill_rectangle(CellPos corner0, CellPos corner1) {
  CellRect rect{corner0.column, corner0.row, corner1.column, corner1.row};
  if (rect.first_column > rect.last_column) std::swap(rect.first_column, rect.last_column);
  if (rect.first_row > rect.last_row) std::swap(rect.first_row, rect.last_row);
  if (!in_bounds({rect.first_column, rect.first_row}) || !in_bounds({rect.last_column, rect.last_row})) {
    return std::nullopt;
  }
  art_data_.fill(rect, pixel_color);
  return rect;
}

void Picture::zoom_by(double ratio) {
  if (ratio == 1) {
    zoom_ratio = 1.0;
  } else if (ratio > 1) {
    if (zoom_ratio < 2.0) zoom_ratio *= ratio;
  } else {
    if (zoom_ratio > 0.5) zoom_ratio *= ratio;
  }
  // Recomputed on every call because cell_at divides by it: at zoom 1.5 a cell is 15 units, so x =
  // 40 falls in column 2 instead of 4.
  square_length = square_length10 * zoom_ratio;
}

}  // namespace tesselka
