#pragma once

#include <cstdint>

#include <QImage>

#include "picture/document.hpp"

namespace tesselka::testing {

// The picture as the image every export must show: one pixel per cell,
// width × height, each pixel the cell's display colour, 4 bytes a pixel
// (0xffRRGGBB). What exported files are compared with, and what Qt's
// writers are given where the benchmarks compare with them.
inline QImage picture_raster(const Document& document) {
  const int width = document.art_width();
  const int height = document.art_height();
  QImage image(width, height, QImage::Format_RGB32);
  constexpr std::uint32_t opaque = 0xff00'0000;
  for (int r = 0; r < height; ++r) {
    const Cell* cells = document.art_data.row(r);
    auto* pixels = reinterpret_cast<std::uint32_t*>(image.scanLine(r));
    for (int c = 0; c < width; ++c) pixels[c] = opaque | display_rgb(cells[c], document.bg_color);
  }
  return image;
}

}  // namespace tesselka::testing
