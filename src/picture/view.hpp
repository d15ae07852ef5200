#pragma once

#include "picture/grid_types.hpp"

namespace tesselka {

// How the art canvas shows the picture: the zoom, and from it the length of a
// cell's side in canvas units.
struct View {
  // A cell's side in canvas units at zoom 1.
  static constexpr int square_length10 = 10;
  // Width and height of the visible part of the art canvas, in pixels.
  static constexpr int cvs_art_length = 700;

  double zoom_ratio = 1.0;

  // A cell's side now, in canvas units.
  double square_length() const { return square_length10 * zoom_ratio; }

  // One zoom step: ratio 1 resets to 1.0; a larger ratio multiplies while the
  // zoom is below 2.0, a smaller one while it is above 0.5. The limit is
  // tested before multiplying, so the zoom ends one step past either bound.
  void zoom_by(double ratio);

  // The cell under a canvas point: each coordinate divided by square_length
  // and truncated toward zero. Points far outside give cells out of bounds.
  CellPos cell_at(CanvasPoint point) const;
};

}  // namespace tesselka
