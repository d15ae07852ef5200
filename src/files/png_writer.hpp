#pragma once

#include "files/image_encoder.hpp"

namespace tesselka {

// Writes `document` as a PNG file through libpng, every pixel kept exactly
// (see ImageEncoder for the sink and the failures).
//
// A picture of at most 256 colours is written with a palette at the smallest
// bit depth that holds them (1, 2, 4 or 8 bits a pixel), counted from the
// cells: pixel art rarely has more, and deflate then sees a quarter of the
// bytes or fewer. Any other picture is written as 8-bit RGB. The settings
// are tried on samples of rows made from the cells as libpng asks for
// them; the whole is then deflated in strips of rows side by side on the
// machine's cores, none of whose threads outlives the call. See
// png_writer.cpp for the filters, the compression levels and the strips.
bool write_png(const Document& document, const ImageTarget& target, const ImageSink& sink);

}  // namespace tesselka
