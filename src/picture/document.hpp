#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <optional>

#include "picture/art_data.hpp"
#include "picture/cell.hpp"
#include "picture/color_text.hpp"
#include "picture/grid_types.hpp"

namespace tesselka {

// Side lengths, in cells, that a new picture may have; the first is the
// start-up size, the last the largest.
inline constexpr std::array<int, 7> art_lengt_values{16, 32, 64, 128, 256, 512, 1024};

// The picture being edited: its cells, which give its size, and the colour
// that empty cells show. This is what a data file holds.
class Document {
 public:
  // The start-up picture: the smallest size, every cell empty, on white.
  Document() = default;
  Document(ArtData art_data, ColorText bg_color) : art_data(std::move(art_data)), bg_color(bg_color) {}

  int art_width() const { return art_data.width(); }
  int art_height() const { return art_data.height(); }

  bool in_bounds(CellPos pos) const {
    return pos.column >= 0 && pos.column < art_width() && pos.row >= 0 && pos.row < art_height();
  }
  // Paints the rectangle between two corner cells given in any order, but only
  // when it lies wholly inside the picture; returns the cells painted.
  std::optional<CellRect> fill_rectangle(CellPos corner0, CellPos corner1, ColorText color);

  // What a cell shows, as 0xRRGGBB; `pos` must be in bounds.
  std::uint32_t display_rgb(CellPos pos) const { return tesselka::display_rgb(art_data.at(pos), bg_color); }

  friend bool operator==(const Document&, const Document&) = default;

  ArtData art_data{art_lengt_values.front(), art_lengt_values.front()};
  ColorText bg_color;  // what empty cells show and export as
};

}  // namespace tesselka
