#pragma once

#include <optional>

#include <QString>
#include <QTemporaryDir>

#include "files/progress.hpp"
#include "picture/document.hpp"

namespace tesselka {

// The image format a file name asks for by its extension, in any case:
// "bmp" for .bmp, "png" for .png, "jpg" for .jpg and .jpeg; empty for any
// other name.
QByteArray image_format_for(const QString& path);

// Writes the picture to `path` in the format its extension names, one pixel
// per cell, through that format's encoder (see image_encoder.hpp). Any other
// name is refused before anything is written, and so is a target that is not
// a regular file (see write_safely). The old file, if any, stays whole until
// the new one is complete. Throws Failure: NotEnoughMemory when the
// encoder's memory cannot be had.
// `progress`, if given, is told the rows made and may stop the export, which
// then throws Stopped and leaves the old file as it was.
void export_image(const QString& path, const Document& document, Progress* progress = nullptr);

// The picture as a PNG file for the system viewer, in a folder of its own
// that only this user can read, with a random name, made at the first write
// and removed with this object. Every show writes the same file, so shows do
// not pile up. Made only when the viewer is asked for, the folder is not
// left behind by every run of the program that does not end normally.
class ViewerImages {
 public:
  // Writes the picture to the folder's one file and returns its path. The
  // file is replaced in one step: a viewer still reading the previous picture
  // keeps reading it whole. Throws Failure.
  // `progress` as for export_image().
  QString write(const Document& document, Progress* progress = nullptr);

 private:
  std::optional<QTemporaryDir> folder_;
};

}  // namespace tesselka
