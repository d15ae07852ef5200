#include "picture/art_data.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace tesselka {

ArtData::ArtData(int width, int height) : width_(width), height_(height) {
  if (width <= 0 || height <= 0) throw std::invalid_argument("a picture needs a positive width and height");
  cells_.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), empty_cell);
}

ArtData::ArtData(int width, int height, std::vector<std::uint32_t> cells)
    : width_(width), height_(height), cells_(std::move(cells)) {
  if (width <= 0 || height <= 0) throw std::invalid_argument("a picture needs a positive width and height");
  if (cells_.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
    throw std::invalid_argument("a picture needs width x height cells");
  }
}

void ArtData::fill(const CellRect& rect, ColorText color) {
  for (int r = rect.first_row; r <= rect.last_row; ++r) {
    std::uint32_t* cells = row(r);
    std::fill(cells + rect.first_column, cells + rect.last_column + 1, color.packed());
  }
}

void ArtData::clear() { std::fill(cells_.begin(), cells_.end(), empty_cell); }

}  // namespace tesselka
