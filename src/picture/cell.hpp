#pragma once

#include <cstdint>
#include <optional>

#include "picture/color_text.hpp"

namespace tesselka {

// One cell of a picture: empty, or the colour text it was painted with, kept
// letter for letter. Four bytes: the colour text's own bits, or 0 when empty.
class Cell {
 public:
  // An empty cell.
  constexpr Cell() = default;
  constexpr explicit Cell(ColorText color) : bits_(color.bits_) {}

  constexpr bool is_empty() const { return bits_ == 0; }
  // 0xRRGGBB of the colour; 0 for an empty cell.
  constexpr std::uint32_t rgb() const { return bits_ & ColorText::rgb_mask; }
  // The colour text, or nothing for an empty cell.
  constexpr std::optional<ColorText> color() const {
    if (is_empty()) return std::nullopt;
    return ColorText(bits_);
  }

  friend constexpr bool operator==(Cell, Cell) = default;

 private:
  std::uint32_t bits_ = 0;
};

// What a cell shows, as 0xRRGGBB: its own colour, or the background colour
// when it is empty. The art canvas, the image raster and the image writers
// all colour cells through this.
constexpr std::uint32_t display_rgb(Cell cell, ColorText background) {
  return cell.is_empty() ? background.rgb() : cell.rgb();
}

}  // namespace tesselka
