#pragma once

#include <cstdint>

#include <QByteArray>

namespace tesselka::testing {

// Colour types of a PNG's header.
constexpr std::uint8_t png_colour_type_rgb = 2;
constexpr std::uint8_t png_colour_type_palette = 3;

// The colour type and bit depth from a PNG's header, which comes first.
struct PngHeader {
  std::uint8_t colour_type = 0;
  int bit_depth = 0;
};

// Zeros when `png` does not start with a header.
inline PngHeader png_header_of(const QByteArray& png) {
  if (png.size() < 33 || png.mid(12, 4) != "IHDR") return {};
  return {static_cast<std::uint8_t>(png[25]), static_cast<std::uint8_t>(png[24])};
}

}  // namespace tesselka::testing
