#include "picture/view.hpp"

#include <climits>

namespace tesselka {

namespace {

// Truncates toward zero; values beyond int (or NaN) become a far-away index
// that no picture contains.
int truncated_index(double quotient) {
  if (!(quotient > INT_MIN && quotient < INT_MAX)) return quotient > 0 ? INT_MAX : INT_MIN;
  return static_cast<int>(quotient);
}

}  // namespace

CellPos View::cell_at(CanvasPoint point) const {
  const double length = square_length();
  return {truncated_index(point.x / length), truncated_index(point.y / length)};
}

void View::zoom_by(double ratio) {
  if (ratio == 1) {
    zoom_ratio = 1.0;
  } else if (ratio > 1) {
    if (zoom_ratio < 2.0) zoom_ratio *= ratio;
  } else {
    if (zoom_ratio > 0.5) zoom_ratio *= ratio;
  }
}

}  // namespace tesselka
