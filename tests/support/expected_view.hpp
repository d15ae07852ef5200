#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include <QImage>
#include <QPoint>
#include <QSize>

#include "picture/document.hpp"
#include "picture/view.hpp"
#include "support/images.hpp"

namespace tesselka::testing {

// What the art canvas must show, worked out pixel by pixel from the picture,
// in device pixels at `ratio` device pixels per canvas unit: the line of
// boundary k starts at round(k * square_length * ratio) and is `ratio` pixels
// wide, each cell fills the pixels between its lines in its display colour,
// and everything beyond the last line is white. `offset` and `size` are in
// canvas units: the scroll offset and the size of the view.
inline QImage expected_view(const Document& document, const View& view, QPoint offset, QSize size, int ratio = 1) {
  const double unit = view.square_length() * ratio;
  const auto boundaries = [unit](int cells) {
    std::vector<long> at(static_cast<std::size_t>(cells) + 1);
    for (int k = 0; k <= cells; ++k) at[k] = std::lround(k * unit);
    return at;
  };
  const std::vector<long> columns = boundaries(document.art_width());
  const std::vector<long> rows = boundaries(document.art_height());
  // -2: on a line, -1: beyond the picture, otherwise the cell.
  const auto locate = [ratio](const std::vector<long>& at, long pixel) -> int {
    if (pixel < 0 || pixel >= at.back() + ratio) return -1;
    const auto next = std::upper_bound(at.begin(), at.end(), pixel);
    const auto k = static_cast<int>(next - at.begin()) - 1;
    return pixel < at[k] + ratio ? -2 : k;
  };

  QImage image(size * ratio, QImage::Format_RGB32);
  for (int y = 0; y < image.height(); ++y) {
    const int row = locate(rows, y + static_cast<long>(offset.y()) * ratio);
    for (int x = 0; x < image.width(); ++x) {
      const int column = locate(columns, x + static_cast<long>(offset.x()) * ratio);
      QRgb pixel = 0xffffffff;
      if (row == -1 || column == -1) {
        pixel = 0xffffffff;
      } else if (row == -2 || column == -2) {
        pixel = 0xff000000;
      } else {
        pixel = 0xff000000 | document.display_rgb({column, row});
      }
      image.setPixel(x, y, pixel);
    }
  }
  return image;
}

}  // namespace tesselka::testing
