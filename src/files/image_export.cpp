#include "files/image_export.hpp"

#include <QFileInfo>

#include "files/bmp_writer.hpp"
#include "files/image_encoder.hpp"
#include "files/failure.hpp"
#include "files/jpeg_writer.hpp"
#include "files/png_writer.hpp"
#include "files/safe_write.hpp"

namespace tesselka {

namespace {

// Encoder settings chosen for pixel pictures, where every pixel is a cell
// and hard edges between colours are the whole point:
// - PNG is lossless, with a palette whenever the picture has at most 256
//   colours (see png_writer.hpp).
// - JPEG is lossy by nature: quality 100 with full colour resolution (4:4:4)
//   keeps colours closest to the cells (see jpeg_writer.hpp).
// - BMP is uncompressed 24-bit, the same bytes as Qt's writer gives (see
//   bmp_writer.hpp).
// Each makes its rows from the cells as it goes and hands its bytes to the
// file piece by piece: fresh memory is slow to have (each new page faults),
// so no raster and no buffer the size of the file is made first. A write
// that fails (a full disk) stops the encoder, and the file says why.
ImageEncoder encoder_for(const QByteArray& format) {
  if (format == "bmp") return write_bmp;
  if (format == "png") return write_png;
  if (format == "jpg") return write_jpeg;
  return nullptr;
}

// Writes `document` to `path` through a safe write, with `encoder`.
void write_image_file(const QString& path, Operation operation, const Document& document, ImageEncoder encoder,
                      Progress* progress) {
  const ImageTarget target{operation, path, progress};
  write_safely(
      path, operation,
      [&](QIODevice& file) {
        return encoder(document, target, [&file](std::string_view piece) { return write_all(file, piece); });
      },
      progress);
}

}  // namespace

QByteArray image_format_for(const QString& path) {
  const QString suffix = QFileInfo(path).suffix().toLower();
  if (suffix == QLatin1String("bmp")) return "bmp";
  if (suffix == QLatin1String("png")) return "png";
  if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg")) return "jpg";
  return {};
}

void export_image(const QString& path, const Document& document, Progress* progress) {
  const ImageEncoder encoder = encoder_for(image_format_for(path));
  if (encoder == nullptr) throw Failure(Operation::export_image, path, reason::UnknownExtension{});
  write_image_file(path, Operation::export_image, document, encoder, progress);
}

QString ViewerImages::write(const Document& document, Progress* progress) {
  // A folder that could not be made is tried again at the next show.
  if (!folder_ || !folder_->isValid()) folder_.emplace();
  if (!folder_->isValid()) {
    throw Failure(Operation::show, std::string(),
                  reason::NoPrivateFolder{SystemError::from_text(folder_->errorString())});
  }
  const QString path = folder_->filePath(QStringLiteral("picture.png"));
  write_image_file(path, Operation::show, document, write_png, progress);
  return path;
}

}  // namespace tesselka
