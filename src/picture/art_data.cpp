/*
 * Builds the row-major cell grid, refusing sizes that are not positive or do not match the cells
 * given, and overwrites cells in place by rectangle or all at once.
 */
#include "picture/art_data.hpp"

#include <algorithm>
#include <cassert>
#include <stdexcept>
#include <utility>

namespace tesselka {

ArtData::ArtData(int width, int height) : width_(width), height_(height) {
  if (width <= 0 || height <= 0) throw std::invalid_argument("a picture needs a positive width and height");
  // Both sides are widened before multiplying, so the product is not computed in int.
  cells_.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), Cell());
}

ArtData::ArtData(int width, int height, std::vector<Cell> cells)
    : width_(width), height_(height), cells_(std::move(cells)) {
  if (width <= 0 || height <= 0) throw std::invalid_argument("a picture needs a positive width and height");
  // Reads the member, since the parameter has already been moved from.
  if (cells_.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
    throw std::invalid_argument("a picture needs width x height cells");
  }
}

void ArtData::fill(const CellRect& rect, ColorText color) {
  assert(rect.first_column >= 0 && rect.first_column <= rect.last_column && rect.last_column < width_);
  assert(rect.first_row >= 0 && rect.first_row <= rect.last_row && rect.last_row < height_);
  // Top-left cell of the rectangle; each row starts width_ cells after the one above. In a grid 16
  // wide, columns 2..4 of rows 1..2 start at 18 and 34, three cells each.
  const auto first = cells_.begin() + static_cast<std::ptrdiff_t>(index({rect.first_column, rect.first_row}));
  const auto columns = static_cast<std::ptrdiff_t>(rect.last_column) - rect.first_column + 1;
  for (int r = rect.first_row; r <= rect.last_row; ++r) {
    const auto start = first + (static_cast<std::ptrdiff_t>(r) - rect.first_row) * width_;
    std::fill(start, start + columns, Cell(color));
  }
}

void ArtData::clear() { std::fill(cells_.begin(), cells_.end(), Cell()); }

}  // namespace tesselka
