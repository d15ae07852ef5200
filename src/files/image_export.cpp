#include "files/image_export.hpp"

#include <QFileInfo>

#include "files/allocation.hpp"
#include "files/bmp_writer.hpp"
#include "files/failure.hpp"
#include "files/jpeg_writer.hpp"
#include "files/png_writer.hpp"
#include "files/safe_write.hpp"

namespace tesselka {

namespace {

// Encoder settings chosen for pixel pictures, where every pixel is a cell
// and hard edges between colours are the whole point:
// - PNG is lossless, written by our own writer with a palette whenever the
//   picture has at most 256 colours (see png_writer.hpp).
// - JPEG is lossy by nature: quality 100 with full colour resolution (4:4:4)
//   keeps colours closest to the cells, with optimised Huffman tables for a
//   smaller file at no loss (see jpeg_writer.hpp).
// - BMP is uncompressed 24-bit, the same bytes as Qt's writer gives (see
//   bmp_writer.hpp). With no compression there is nothing to gain from
//   having it whole first: it goes to the file piece by piece as it is made,
//   through one small buffer, with no raster. Fresh memory is slow to have
//   (each new page faults), so this saves more than the copies themselves.
constexpr int jpeg_quality = 100;

// The image's bytes in `format`. Encoding happens in memory, and the file is
// then written in one piece: a write that fails (a full disk) is reported by
// the file itself, not from inside an encoder.
QByteArray encoded(const QImage& image, const QByteArray& format, Operation operation, const QString& path) {
  QByteArray bytes;
  if (format == "jpg") {
    QString error;
    if (!write_jpeg(image, jpeg_quality, bytes, error)) {
      throw Failure(operation, path, reason::Encoder{error.toStdString()});
    }
    return bytes;
  }
  if (format == "png") {
    QString error;
    if (!write_png(image, bytes, error)) throw Failure(operation, path, reason::Encoder{error.toStdString()});
    return bytes;
  }
  throw Failure(operation, path, reason::UnknownExtension{});
}

// The picture's bytes in `format`. Memory that the raster or an encoder
// cannot have is a failure that names the picture's size.
QByteArray encoded_picture(const Document& document, const QByteArray& format, Operation operation,
                           const QString& path) {
  try {
    const QImage raster = picture_raster(document);
    // QImage reports memory it cannot have as a null image; the encoders'
    // buffers throw std::bad_alloc.
    if (!raster.isNull()) return encoded(raster, format, operation, path);
  } catch (const std::bad_alloc&) {
  }
  throw Failure(operation, path, reason::NotEnoughMemory{document.art_width(), document.art_height()});
}

// Writes `bytes` to `path` through a safe write.
void write_image_file(const QString& path, Operation operation, const QByteArray& bytes) {
  const std::string_view view(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  write_safely(path, operation, [view](QIODevice& file) { return write_all(file, view); });
}

}  // namespace

QImage picture_raster(const Document& document) {
  const int width = document.art_width();
  const int height = document.art_height();
  // RGB32 holds each pixel as 0xffRRGGBB. QImage reports memory it cannot
  // have as a null image, never by throwing.
  if (!may_allocate(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)) return {};
  QImage image(width, height, QImage::Format_RGB32);
  if (image.isNull()) return image;
  constexpr std::uint32_t opaque = 0xff00'0000;
  const ColorText background = document.bg_color;
  for (int r = 0; r < height; ++r) {
    const Cell* cells = document.art_data.row(r);
    auto* pixels = reinterpret_cast<std::uint32_t*>(image.scanLine(r));
    for (int c = 0; c < width; ++c) pixels[c] = opaque | display_rgb(cells[c], background);
  }
  return image;
}

QByteArray image_format_for(const QString& path) {
  const QString suffix = QFileInfo(path).suffix().toLower();
  if (suffix == QLatin1String("bmp")) return "bmp";
  if (suffix == QLatin1String("png")) return "png";
  if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg")) return "jpg";
  return {};
}

void export_image(const QString& path, const Document& document) {
  const QByteArray format = image_format_for(path);
  if (format.isEmpty()) {
    throw Failure(Operation::export_image, path, reason::UnknownExtension{});
  }
  if (format == "bmp") {
    try {
      write_safely(path, Operation::export_image, [&document](QIODevice& file) {
        return write_bmp(document, [&file](std::string_view piece) { return write_all(file, piece); });
      });
    } catch (const std::bad_alloc&) {
      throw Failure(Operation::export_image, path,
                    reason::NotEnoughMemory{document.art_width(), document.art_height()});
    }
    return;
  }
  write_image_file(path, Operation::export_image, encoded_picture(document, format, Operation::export_image, path));
}

QString ViewerImages::write(const Document& document) {
  // A folder that could not be made is tried again at the next show.
  if (!folder_ || !folder_->isValid()) folder_.emplace();
  if (!folder_->isValid()) {
    throw Failure(Operation::show, std::string(),
                  reason::NoPrivateFolder{SystemError::from_text(folder_->errorString())});
  }
  const QString path = folder_->filePath(QStringLiteral("picture.png"));
  write_image_file(path, Operation::show, encoded_picture(document, "png", Operation::show, path));
  return path;
}

}  // namespace tesselka
