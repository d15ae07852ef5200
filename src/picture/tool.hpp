#pragma once

#include <optional>

#include "picture/color_text.hpp"
#include "picture/grid_types.hpp"

namespace tesselka {

enum class PenMode { dot, line };

// The drawing tool: what the left button paints with and how.
struct Tool {
  ColorText pixel_color;  // what painting puts into cells
  PenMode pen_mode = PenMode::dot;
  // First corner of a rectangle waiting for its second, as a canvas point; it
  // becomes a cell only at the second press, at that moment's cell length.
  std::optional<CanvasPoint> line_point0;
};

}  // namespace tesselka
