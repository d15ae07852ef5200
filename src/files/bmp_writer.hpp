#pragma once

#include <functional>
#include <string_view>

#include "picture/document.hpp"

namespace tesselka {

// Writes `document` as a BMP file, one pixel per cell: 24 bits a pixel, rows
// bottom up, each padded to four bytes, no compression. The bytes are those
// Qt's BMP writer gives for the picture's raster, made straight from the
// cells and handed to `put` in pieces of a few hundred KB, the headers
// first: neither a raster nor a buffer the size of the file is needed.
// Returns false as soon as `put` does. Throws std::bad_alloc when the
// piece's buffer cannot be had.
bool write_bmp(const Document& document, const std::function<bool(std::string_view)>& put);

}  // namespace tesselka
