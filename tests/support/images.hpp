#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <QImage>
#include <QPoint>

namespace tesselka::testing {

// "#rrggbb" of a pixel, exactly six digits.
inline std::string hex_rgb(QRgb pixel) {
  char text[8];
  std::snprintf(text, sizeof text, "#%06x", static_cast<unsigned>(pixel & 0xffffff));
  return text;
}

// Every pixel of `actual` is within `tolerance` of the same pixel of
// `expected` in each colour channel (alpha is not compared); on failure, the
// pixel furthest off.
inline ::testing::AssertionResult close_pixels(const QImage& actual, const QImage& expected, int tolerance) {
  if (actual.size() != expected.size()) {
    return ::testing::AssertionFailure() << "size " << actual.width() << "x" << actual.height() << ", expected "
                                         << expected.width() << "x" << expected.height();
  }
  int worst = 0;
  QPoint worst_at;
  for (int y = 0; y < actual.height(); ++y) {
    for (int x = 0; x < actual.width(); ++x) {
      const QRgb a = actual.pixel(x, y);
      const QRgb e = expected.pixel(x, y);
      const int off =
          std::max({std::abs(qRed(a) - qRed(e)), std::abs(qGreen(a) - qGreen(e)), std::abs(qBlue(a) - qBlue(e))});
      if (off > worst) {
        worst = off;
        worst_at = QPoint(x, y);
      }
    }
  }
  if (worst <= tolerance) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure()
                 << "pixel (" << worst_at.x() << ", " << worst_at.y() << ") is " << hex_rgb(actual.pixel(worst_at))
                 << ", expected " << hex_rgb(expected.pixel(worst_at));
  if (tolerance > 0) failure << ": off by " << worst << ", at most " << tolerance << " allowed";
  return failure;
}

// The two images are the same pixel for pixel.
inline ::testing::AssertionResult same_pixels(const QImage& actual, const QImage& expected) {
  return close_pixels(actual, expected, 0);
}

}  // namespace tesselka::testing
