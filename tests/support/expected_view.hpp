#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <QImage>
#include <QPoint>

#include "picture/picture.hpp"

namespace tesselka::testing {

// What the art canvas must show, worked out pixel by pixel from the picture:
// grid lines one pixel wide at round(k * square_length) canvas units, each
// cell filled with its display colour between its lines, white beyond the
// last line. `offset` is the scroll offset in canvas units.
inline QImage expected_view(const Picture& picture, QPoint offset, QSize size) {
  const auto boundaries = [&](int cells) {
    std::vector<long> at(static_cast<std::size_t>(cells) + 1);
    for (int k = 0; k <= cells; ++k) at[k] = std::lround(k * picture.square_length);
    return at;
  };
  const std::vector<long> columns = boundaries(picture.art_width());
  const std::vector<long> rows = boundaries(picture.art_height());
  // -2: on a line, -1: beyond the picture, otherwise the cell.
  const auto locate = [](const std::vector<long>& at, long unit) -> int {
    if (unit < 0 || unit > at.back()) return -1;
    const auto next = std::upper_bound(at.begin(), at.end(), unit);
    const auto k = static_cast<int>(next - at.begin()) - 1;
    return at[k] == unit ? -2 : k;
  };

  QImage image(size, QImage::Format_RGB32);
  for (int y = 0; y < size.height(); ++y) {
    const int row = locate(rows, y + offset.y());
    for (int x = 0; x < size.width(); ++x) {
      const int column = locate(columns, x + offset.x());
      QRgb pixel = 0xffffffff;
      if (row == -2 && column != -1) {
        pixel = 0xff000000;
      } else if (column == -2 && row != -1) {
        pixel = 0xff000000;
      } else if (row >= 0 && column >= 0) {
        pixel = 0xff000000 | picture.display_rgb({column, row});
      }
      image.setPixel(x, y, pixel);
    }
  }
  return image;
}

// Compares two images, reporting the first differing pixel.
inline ::testing::AssertionResult same_pixels(const QImage& actual, const QImage& expected) {
  if (actual.size() != expected.size()) {
    return ::testing::AssertionFailure() << "size " << actual.width() << "x" << actual.height() << ", expected "
                                         << expected.width() << "x" << expected.height();
  }
  for (int y = 0; y < actual.height(); ++y) {
    for (int x = 0; x < actual.width(); ++x) {
      const QRgb a = actual.pixel(x, y) | 0xff000000;
      const QRgb e = expected.pixel(x, y) | 0xff000000;
      if (a != e) {
        return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is #" << std::hex << (a & 0xffffff)
                                             << ", expected #" << (e & 0xffffff);
      }
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace tesselka::testing
