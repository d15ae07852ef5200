#pragma once

#include <cstdint>
#include <span>

namespace tesselka {

// One size of the window icon, square: side * side pixels, row by row, each
// a premultiplied ARGB value (QImage::Format_ARGB32_Premultiplied).
struct WindowIconImage {
  int side;
  const std::uint32_t* pixels;
};

// Every size of the icon that installs into the desktop's icon theme, its
// PNGs decoded when the program is built (window_icon_source.cpp), smallest
// first. The pixels live for the whole program.
std::span<const WindowIconImage> window_icon_images();

}  // namespace tesselka
