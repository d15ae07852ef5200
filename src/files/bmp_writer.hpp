#pragma once

#include "files/image_encoder.hpp"

namespace tesselka {

// Writes `document` as a BMP file, one pixel per cell: 24 bits a pixel, rows
// bottom up, each padded to four bytes, no compression. The bytes are those
// Qt's BMP writer gives for the picture's raster, made straight from the
// cells and handed to the sink in pieces of a few hundred KB, the headers
// first: neither a raster nor a buffer the size of the file is needed. See
// ImageEncoder for the sink and the failures.
bool write_bmp(const Document& document, const ImageTarget& target, const ImageSink& sink);

}  // namespace tesselka
