#pragma once

#include <functional>
#include <string_view>

#include <QString>

#include "files/failure.hpp"
#include "files/progress.hpp"
#include "picture/document.hpp"

namespace tesselka {

// Where an encoder's bytes go: the whole file in order, piece by piece.
// Returns false when it cannot take a piece; the encoder then stops at once,
// and the device the sink writes to says why.
using ImageSink = std::function<bool(std::string_view piece)>;

// What an encoder's failures name: the command and the file; and where it
// tells how many rows it has made, if anywhere.
struct ImageTarget {
  Operation operation = Operation::export_image;
  QString path;
  Progress* progress = nullptr;
};

// Tells the target's progress that `rows` of the picture's rows are made;
// false when the encoder is to stop, as when the sink refuses a piece.
inline bool rows_made(const ImageTarget& target, int rows, int height) {
  return advance(target.progress, static_cast<std::uint64_t>(rows), static_cast<std::uint64_t>(height),
                 ProgressUnit::rows);
}

// The one form of every image encoder (BMP, PNG, JPEG): writes `document`,
// one pixel per cell, each the cell's display colour, to `sink`, making what
// it needs from the cells as it goes (no raster of the whole picture).
// Returns false as soon as `sink` does, or the target's progress asks it
// to stop (it then stops within a few rows). Throws Failure naming `target`:
// NotEnoughMemory when memory for the encoder cannot be had, Encoder with
// the library's words when it refuses the picture.
using ImageEncoder = bool (*)(const Document& document, const ImageTarget& target, const ImageSink& sink);

// The failure for memory that an encoder of `document` cannot have.
inline Failure not_enough_memory(const Document& document, const ImageTarget& target) {
  return Failure(target.operation, target.path, reason::NotEnoughMemory{document.art_width(), document.art_height()});
}

}  // namespace tesselka
