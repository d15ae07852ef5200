#include "files/bmp_writer.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include <QImage>
#include <QtEndian>

#include "files/allocation.hpp"

namespace tesselka {

namespace {

constexpr std::size_t file_header_bytes = 14;
constexpr std::size_t info_header_bytes = 40;
constexpr std::size_t headers_bytes = file_header_bytes + info_header_bytes;
// About this much is made before it goes to `put`.
constexpr std::size_t piece_bytes = 256 * 1024;

std::uint8_t* put16(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
  return at + 2;
}

std::uint8_t* put32(std::uint8_t* at, std::uint32_t value) { return put16(put16(at, value & 0xffff), value >> 16); }

}  // namespace

bool write_bmp(const Document& document, const ImageTarget& target, const ImageSink& put) {
  const int width = document.art_width();
  const int height = document.art_height();
  const std::size_t row_bytes = (3 * static_cast<std::size_t>(width) + 3) / 4 * 4;
  const std::size_t pixel_bytes = row_bytes * static_cast<std::size_t>(height);
  const std::size_t rows_per_piece = std::max<std::size_t>(1, piece_bytes / row_bytes);
  const std::size_t buffer_bytes = std::max(headers_bytes, rows_per_piece * row_bytes);
  // One byte to spare: each pixel is stored as four bytes, the fourth
  // overwritten by the next pixel or the row's padding.
  std::unique_ptr<std::uint8_t[]> buffer;
  if (may_allocate(buffer_bytes + 1)) buffer.reset(new (std::nothrow) std::uint8_t[buffer_bytes + 1]);
  if (!buffer) throw not_enough_memory(document, target);
  const auto flush = [&](const std::uint8_t* end) {
    return put(std::string_view(reinterpret_cast<const char*>(buffer.get()), end - buffer.get()));
  };

  // BITMAPFILEHEADER, then BITMAPINFOHEADER. The resolution is the one a new
  // image gets from the screen, as the raster's does.
  const QImage probe(1, 1, QImage::Format_RGB32);
  std::uint8_t* at = buffer.get();
  *at++ = 'B';
  *at++ = 'M';
  at = put32(at, static_cast<std::uint32_t>(headers_bytes + pixel_bytes));
  at = put32(at, 0);
  at = put32(at, headers_bytes);
  at = put32(at, info_header_bytes);
  at = put32(at, static_cast<std::uint32_t>(width));
  at = put32(at, static_cast<std::uint32_t>(height));  // positive: bottom up
  at = put16(at, 1);                                   // planes
  at = put16(at, 24);                                  // bits a pixel
  at = put32(at, 0);                                   // BI_RGB
  at = put32(at, static_cast<std::uint32_t>(pixel_bytes));
  at = put32(at, static_cast<std::uint32_t>(probe.dotsPerMeterX()));
  at = put32(at, static_cast<std::uint32_t>(probe.dotsPerMeterY()));
  at = put32(at, 0);  // colours used
  at = put32(at, 0);  // important colours
  if (!flush(at)) return false;

  const ColorText background = document.bg_color;
  const std::size_t padding = row_bytes - 3 * static_cast<std::size_t>(width);
  at = buffer.get();
  for (int r = height - 1; r >= 0; --r) {
    if (!rows_made(target, height - 1 - r, height)) return false;
    const Cell* cells = document.art_data.row(r);
    for (int c = 0; c < width; ++c) {
      // 0x00RRGGBB in little-endian order is B, G, R, 0.
      const std::uint32_t rgb = qToLittleEndian(display_rgb(cells[c], background));
      std::memcpy(at, &rgb, sizeof rgb);
      at += 3;
    }
    at = std::fill_n(at, padding, 0);
    if (at == buffer.get() + rows_per_piece * row_bytes || r == 0) {
      if (!flush(at)) return false;
      at = buffer.get();
    }
  }
  return true;
}

}  // namespace tesselka
