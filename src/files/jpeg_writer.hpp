#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

namespace tesselka {

// JPEG bytes of an RGB32 image at `quality` (1 to 100), with every colour
// channel at full resolution (4:4:4) and optimised Huffman tables.
//
// Qt's own JPEG writer always halves the colour resolution both ways (4:2:0),
// which in a pixel picture smears the colour of every single-cell detail into
// its neighbours: a green cell on orange comes back as olive. Writing through
// libjpeg keeps each cell's colour close.
//
// Returns false and sets `error` when the encoder fails; throws
// std::bad_alloc when memory for it cannot be had.
bool write_jpeg(const QImage& image, int quality, QByteArray& out, QString& error);

}  // namespace tesselka
