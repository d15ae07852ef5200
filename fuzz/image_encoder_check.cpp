/*
 * Runs one picture through the PNG, BMP and JPEG encoders in memory and reads each result back
 * with Qt. Each format goes through encode, which collects the pieces the encoder hands out and
 * turns a refusal into text. PNG and BMP are then compared cell by cell, and PNG also has its
 * header checked against the number of colours counted in the picture. Faults travel as strings,
 * empty meaning none, and the first one found ends the check.
 */
#include "image_encoder_check.hpp"

#include <set>

#include <QByteArray>
#include <QImage>

#include "files/bmp_writer.hpp"
#include "files/failure.hpp"
#include "files/jpeg_writer.hpp"
#include "files/png_writer.hpp"

namespace tesselka {

namespace {

// The bytes an encoder writes, or a description of how it failed.
struct Encoded {
  QByteArray bytes;
  std::string failure;
};

// Only a Failure becomes text here; any other exception passes on to the caller. After a failure,
// bytes may hold the pieces written so far, so callers look at failure first.
Encoded encode(ImageEncoder encoder, const Document& document) {
  Encoded encoded;
  try {
    const bool whole =
        encoder(document, {Operation::export_image, QStringLiteral("check")}, [&encoded](std::string_view piece) {
          encoded.bytes.append(piece.data(), static_cast<qsizetype>(piece.size()));
          return true;
        });
    if (!whole) encoded.failure = "the encoder stopped although the sink took every piece";
  } catch (const Failure& failure) {
    encoded.failure = failure.what();
  }
  return encoded;
}

// The first pixel that differs from the cells, or empty.
std::string compare(const QImage& image, const Document& document, const char* format) {
  // Comes before the loops, which take their bounds from the image but index the document's rows
  // with them.
  if (image.width() != document.art_width() || image.height() != document.art_height()) {
    return std::string(format) + ": does not read back at the picture's size";
  }
  for (int row = 0; row < image.height(); ++row) {
    const Cell* cells = document.art_data.row(row);
    for (int column = 0; column < image.width(); ++column) {
      const std::uint32_t expected = display_rgb(cells[column], document.bg_color);
      // QImage::pixel gives alpha in the top byte; the mask leaves the 24 colour bits.
      if ((image.pixel(column, row) & 0xff'ffff) != expected) {
        return std::string(format) + ": pixel (" + std::to_string(column) + ", " + std::to_string(row) +
               ") differs from its cell";
      }
    }
  }
  return {};
}

std::size_t colour_count(const Document& document) {
  std::set<std::uint32_t> colours;
  // The limit is tested between rows, so a count above 256 may be short of the true total;
  // form_fault only needs to know that it is above.
  for (int row = 0; row < document.art_height() && colours.size() <= 256; ++row) {
    const Cell* cells = document.art_data.row(row);
    for (int column = 0; column < document.art_width(); ++column) {
      colours.insert(display_rgb(cells[column], document.bg_color));
    }
  }
  return colours.size();
}

// The PNG's colour type and bit depth, from its header, which comes first.
std::string form_fault(const QByteArray& png, std::size_t colours) {
  // 33 bytes are the 8-byte signature and the whole IHDR chunk: length 4, type 4, data 13, CRC 4.
  // Width and height fill bytes 16 to 23, so the bit depth is at 24 and the colour type at 25.
  if (png.size() < 33 || png.mid(12, 4) != "IHDR") return "PNG: no header first";
  const int bit_depth = static_cast<std::uint8_t>(png[24]);
  const int colour_type = static_cast<std::uint8_t>(png[25]);
  const int expected_type = colours <= 256 ? 3 : 2;
  // For example, 5 colours need a palette at 4 bits, 17 a palette at 8, and 257 colour type 2 at 8
  // bits.
  const int expected_depth = colours <= 2 ? 1 : colours <= 4 ? 2 : colours <= 16 ? 4 : 8;
  if (colour_type != expected_type || bit_depth != expected_depth) {
    return "PNG: colour type " + std::to_string(colour_type) + " at " + std::to_string(bit_depth) + " bits for " +
           std::to_string(colours) + " colours";
  }
  return {};
}

}  // namespace

std::string check_image_encoders(const Document& document) {
  const Encoded png = encode(write_png, document);
  if (!png.failure.empty()) return "PNG: " + png.failure;
  // Reading the pixels back would not show a needlessly large form, so the header is checked
  // separately.
  if (std::string fault = form_fault(png.bytes, colour_count(document)); !fault.empty()) return fault;
  QImage image;
  if (!image.loadFromData(png.bytes, "PNG")) return "PNG: Qt's reader refuses it";
  if (std::string fault = compare(image, document, "PNG"); !fault.empty()) return fault;

  const Encoded bmp = encode(write_bmp, document);
  if (!bmp.failure.empty()) return "BMP: " + bmp.failure;
  if (!image.loadFromData(bmp.bytes, "BMP")) return "BMP: Qt's reader refuses it";
  if (std::string fault = compare(image, document, "BMP"); !fault.empty()) return fault;

  const Encoded jpeg = encode(write_jpeg, document);
  if (!jpeg.failure.empty()) return "JPEG: " + jpeg.failure;
  if (!image.loadFromData(jpeg.bytes, "JPEG")) return "JPEG: Qt's reader refuses it";
  // JPEG is lossy, so exact pixels cannot be expected and only the size is compared.
  if (image.size() != QSize(document.art_width(), document.art_height())) {
    return "JPEG: does not read back at the picture's size";
  }
  return {};
}

}  // namespace tesselka
