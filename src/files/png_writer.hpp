#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

namespace tesselka {

// PNG bytes of an RGB32 image, every pixel kept exactly.
//
// A picture of at most 256 colours is written with a palette at the smallest
// bit depth that holds them (1, 2, 4 or 8 bits a pixel): pixel art rarely has
// more, and deflate then sees a quarter of the bytes or fewer. Any other
// picture is written as 8-bit RGB. Compression is whole-buffer deflate
// (libdeflate), several times faster than zlib behind Qt's writer at the same
// size or smaller; see png_writer.cpp for the filters and levels.
//
// Returns false and sets `error` when the encoder fails (an image too large
// for one PNG); throws std::bad_alloc when memory runs out.
bool write_png(const QImage& image, QByteArray& out, QString& error);

}  // namespace tesselka
