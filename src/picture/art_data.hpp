#pragma once

#include <cassert>
#include <cstddef>
#include <vector>

#include "picture/cell.hpp"
#include "picture/color_text.hpp"
#include "picture/grid_types.hpp"

namespace tesselka {

// The cells of a picture: `height` rows of `width` cells in one row-major
// array, row 0 at the top.
class ArtData {
 public:
  // An empty grid of the given size; both sides must be positive.
  ArtData(int width, int height);
  // A grid of the given size holding `cells` row by row, width × height of
  // them.
  ArtData(int width, int height, std::vector<Cell> cells);

  int width() const { return width_; }
  int height() const { return height_; }

  // `pos` must be in bounds.
  Cell at(CellPos pos) const { return cells_[index(pos)]; }
  void set(CellPos pos, ColorText color) { cells_[index(pos)] = Cell(color); }
  void erase(CellPos pos) { cells_[index(pos)] = Cell(); }
  // Paints every cell of `rect`, which must lie inside the grid.
  void fill(const CellRect& rect, ColorText color);
  // Empties every cell; the size stays.
  void clear();

  // The cells of one row, `width()` of them.
  const Cell* row(int r) const {
    assert(r >= 0 && r < height_);
    return cells_.data() + static_cast<std::size_t>(r) * width_;
  }

  friend bool operator==(const ArtData&, const ArtData&) = default;

 private:
  // Checked in debug builds only: the cells are read and written in the
  // tightest loops, and a position out of bounds would reach past them.
  std::size_t index(CellPos pos) const {
    assert(pos.column >= 0 && pos.column < width_ && pos.row >= 0 && pos.row < height_);
    return static_cast<std::size_t>(pos.row) * width_ + static_cast<std::size_t>(pos.column);
  }

  int width_;
  int height_;
  std::vector<Cell> cells_;
};

}  // namespace tesselka
