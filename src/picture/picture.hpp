#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "picture/art_data.hpp"
#include "picture/color_text.hpp"
#include "picture/grid_types.hpp"

namespace tesselka {

enum class PenMode { dot, line };

// The editor's whole state: the picture, the two colours, the view's zoom and
// cell length, and the drawing tool. Plain data and grid operations; drawing
// is left to the window, which reads this after every change.
class Picture {
 public:
  // Side lengths, in cells, that a new picture may have; the first is the
  // start-up size.
  static constexpr std::array<int, 7> art_lengt_values{16, 32, 64, 128, 256, 512, 1024};
  // A cell's side in canvas units at zoom 1.
  static constexpr int square_length10 = 10;
  // Width and height of the visible part of the art canvas, in pixels.
  static constexpr int cvs_art_length = 700;

  int art_width() const { return art_data_.width(); }
  int art_height() const { return art_data_.height(); }
  const ArtData& art_data() const { return art_data_; }

  // Replaces the cells by an empty grid of `size`; colours, zoom and tool stay.
  void make_empty_grid(PictureSize size) { art_data_ = ArtData(size.width, size.height); }
  // Takes a loaded picture's cells, which give the size, and background;
  // the drawing colour, zoom and tool stay.
  void replace(ArtData art_data, ColorText background) {
    art_data_ = std::move(art_data);
    bg_color = background;
  }
  // Empties every cell in place; size, colours, zoom and tool stay.
  void clear() { art_data_.clear(); }

  // The cell under a canvas point: each coordinate divided by square_length
  // and truncated toward zero. Points far outside give cells out of bounds.
  CellPos cell_at(CanvasPoint point) const;
  bool in_bounds(CellPos pos) const {
    return pos.column >= 0 && pos.column < art_width() && pos.row >= 0 && pos.row < art_height();
  }
  // Both need a cell in bounds.
  void paint(CellPos pos) { art_data_.set(pos, pixel_color); }
  void erase(CellPos pos) { art_data_.erase(pos); }
  // Paints the rectangle between two corner cells given in any order, but only
  // when it lies wholly inside the picture; returns the cells painted.
  std::optional<CellRect> fill_rectangle(CellPos corner0, CellPos corner1);

  // What a cell shows: its own colour, or bg_color when it is empty.
  ColorText display_color(CellPos pos) const { return art_data_.at(pos).value_or(bg_color); }
  // The same as 0xRRGGBB, straight from the packed cell.
  std::uint32_t display_rgb(CellPos pos) const {
    const std::uint32_t bits = art_data_.row(pos.row)[pos.column];
    return (bits == ArtData::empty_cell ? bg_color.packed() : bits) & ColorText::rgb_mask;
  }

  // One zoom step: ratio 1 resets to 1.0; a larger ratio multiplies while the
  // zoom is below 2.0, a smaller one while it is above 0.5. The limit is
  // tested before multiplying, so the zoom ends one step past either bound.
  void zoom_by(double ratio);

  ColorText pixel_color;  // what painting puts into cells
  ColorText bg_color;     // what empty cells show and export as
  double zoom_ratio = 1.0;
  double square_length = square_length10;  // canvas units: square_length10 * zoom_ratio
  PenMode pen_mode = PenMode::dot;
  // First corner of a rectangle waiting for its second, as a canvas point.
  std::optional<CanvasPoint> line_point0;
  // Answer of the new-canvas dialog.
  std::optional<PictureSize> new_canvas_info;

 private:
  ArtData art_data_{art_lengt_values.front(), art_lengt_values.front()};
};

}  // namespace tesselka
