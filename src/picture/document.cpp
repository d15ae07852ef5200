/*
 * Orders two corners into a rectangle and passes it to the cell grid only after a bounds test,
 * because the grid's own checks are asserts.
 */
#include "picture/document.hpp"

#include <utility>

namespace tesselka {

std::optional<CellRect> Document::fill_rectangle(CellPos corner0, CellPos corner1, ColorText color) {
  CellRect rect{corner0.column, corner0.row, corner1.column, corner1.row};
  if (rect.first_column > rect.last_column) std::swap(rect.first_column, rect.last_column);
  if (rect.first_row > rect.last_row) std::swap(rect.first_row, rect.last_row);
  // Once ordered, these two corners bound every cell between them.
  if (!in_bounds({rect.first_column, rect.first_row}) || !in_bounds({rect.last_column, rect.last_row})) {
    return std::nullopt;
  }
  art_data.fill(rect, color);
  return rect;
}

}  // namespace tesselka
