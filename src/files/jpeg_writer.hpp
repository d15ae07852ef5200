#pragma once

#include "files/image_encoder.hpp"

namespace tesselka {

// Writes `document` as a JPEG file at quality 100, with every colour channel
// at full resolution (4:4:4) and optimised Huffman tables; libjpeg gets each
// row, made from the cells, as it asks for it. See ImageEncoder for the sink
// and the failures.
//
// Qt's own JPEG writer always halves the colour resolution both ways (4:2:0),
// which in a pixel picture smears the colour of every single-cell detail into
// its neighbours: a green cell on orange comes back as olive. Writing through
// libjpeg keeps each cell's colour close; quality 100 keeps it closest, and
// the optimised tables make the file smaller at no loss.
bool write_jpeg(const Document& document, const ImageTarget& target, const ImageSink& sink);

}  // namespace tesselka
