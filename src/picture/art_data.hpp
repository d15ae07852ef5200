#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "picture/color_text.hpp"
#include "picture/grid_types.hpp"

namespace tesselka {

// The cells of a picture: `height` rows of `width` cells in one row-major
// array. A cell is 0 when empty, otherwise the ColorText::packed() value of
// the colour text it was painted with.
class ArtData {
 public:
  static constexpr std::uint32_t empty_cell = 0;

  // An empty grid of the given size; both sides must be positive.
  ArtData(int width, int height);
  // A grid of the given size holding `cells` row by row: width × height
  // values, each empty_cell or a ColorText::packed() value.
  ArtData(int width, int height, std::vector<std::uint32_t> cells);

  int width() const { return width_; }
  int height() const { return height_; }

  // The colour text of the cell, or nothing for an empty cell. `pos` must be
  // in bounds.
  std::optional<ColorText> at(CellPos pos) const {
    const std::uint32_t bits = cells_[index(pos)];
    if (bits == empty_cell) return std::nullopt;
    return ColorText::from_packed(bits);
  }
  void set(CellPos pos, ColorText color) { cells_[index(pos)] = color.packed(); }
  void erase(CellPos pos) { cells_[index(pos)] = empty_cell; }
  // Paints every cell of `rect`, which must lie inside the grid.
  void fill(const CellRect& rect, ColorText color);
  // Empties every cell; the size stays.
  void clear();

  // The packed cells of one row, `width()` of them.
  const std::uint32_t* row(int r) const { return cells_.data() + static_cast<std::size_t>(r) * width_; }
  std::uint32_t* row(int r) { return cells_.data() + static_cast<std::size_t>(r) * width_; }

  friend bool operator==(const ArtData&, const ArtData&) = default;

 private:
  std::size_t index(CellPos pos) const {
    return static_cast<std::size_t>(pos.row) * width_ + static_cast<std::size_t>(pos.column);
  }

  int width_;
  int height_;
  std::vector<std::uint32_t> cells_;
};

}  // namespace tesselka
