#include "files/png_writer.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include <libdeflate.h>

#include "files/scanline_deflate.hpp"

namespace tesselka {

namespace {

// How the rows are filtered and how hard deflate works, measured on 1024 x
// 1024 pictures (random colours, random placement of 16 and of 256 colours,
// the README's scene scaled up, XOR and dithered patterns, gradients):
// - Whatever deflate is asked, random data does not shrink, and even
//   libdeflate's fastest level needs 27 ms for 3 MB of it (zlib 60 ms).
//   A sample of the rows is compressed first; when it does not shrink, the
//   whole is stored uncompressed, which takes a fraction of a millisecond
//   and is smaller than what Qt's writer makes of the same picture.
// - Palette rows of a picture where no row repeats the one above are
//   filtered "up" (each byte minus the one above): on every such measured
//   picture as small as unfiltered or smaller, and cheap.
// - Where rows repeat (cells drawn several pixels tall), a repeated row is
//   filtered "up", which makes it all zeros, and every other row is left
//   unfiltered: deflate then copies a new row from the one a cell above it.
//   A trade: where a new row is the one above shifted (diagonal bands two
//   pixels tall), "up" does better (5,075 against 6,527 bytes); trying both
//   at level 1 on the whole or on a quarter of the rows cost 1 to 3 ms and
//   still chose wrong on some of the scenes measured.
// - Where at least three rows in four repeat the one above (cells four
//   pixels tall or more) and the rows compress well, our own encoder
//   (scanline_deflate.hpp) writes the data: it takes the copies of earlier
//   rows that start inside a run of zeros and go on past it, which
//   libdeflate's levels up to 9 do not find, and the cheapest path through
//   them. The README's scene (cells 8 x 8, tiled 4 x 4) comes to 2,943 bytes
//   in about 9 ms, against 3,210 at libdeflate's level 9 (3 to 5 ms) and
//   2,989 at its level 12 (134 ms); cells 4 x 4: 3,860 against 4,384.
//   Where fewer rows repeat it gains little for its time (cells 2 x 2: no
//   smaller than level 9, in 20 ms), and level 9 takes it; so it does where
//   the rows shrink less well than pixel art does (256 random colours in
//   cells 4 x 4: 16% smaller, but 48 ms against 13).
// - RGB rows get libpng's heuristic: per row, the filter whose output has
//   the smallest sum of absolute values.
// - Rows that compress well are fast at level 6 (a millisecond or two) and
//   come out as small as zlib's level 9; where rows repeat, level 9 instead,
//   whose match finder skips through the repeats. Without repeated
//   rows level 9 gains little and costs twice the time (diagonal bands:
//   4,677 against 4,687 bytes, 5 to 7 ms against 2.5).
// - Noisy rows that still shrink make level 6 crawl (95 ms for 1 MB of
//   dithered indices) while level 1 takes 4 ms at a few percent more bytes.
//   RGB takes level 4 there, whose output stays below zlib's level 6 (Qt's
//   default) at a quarter of its time.
constexpr double stored_from_ratio = 0.98;
constexpr double well_from_ratio = 0.25;
constexpr int level_well = 6;
constexpr int level_noisy_palette = 1;
constexpr int level_noisy_rgb = 4;
constexpr int level_repeated_rows = 9;
// Our own encoder takes rows of which at least this many quarters repeat the
// row above, when the sample shrinks below this ratio.
constexpr int own_deflate_from_quarters = 3;
constexpr double own_deflate_below_ratio = 0.05;
// Above this many bytes of rows (1024 x 1024 at 8 bits a pixel, 2048 x 2048
// at 4) libdeflate writes them: our encoder takes 10 to 15 ns a byte, which
// the largest pictures would feel.
constexpr std::size_t own_deflate_up_to_bytes = 4u << 20;
// Below this many filtered bytes the whole is compressed at level 6 without
// sampling: it takes no time worth saving.
constexpr std::size_t sample_from_bytes = 64 * 1024;
// The sample: `band_rows` rows out of every `band_step`.
constexpr int band_rows = 2;
constexpr int band_step = 64;

constexpr std::uint8_t filter_none = 0;
constexpr std::uint8_t filter_sub = 1;
constexpr std::uint8_t filter_up = 2;
constexpr std::uint8_t filter_average = 3;
constexpr std::uint8_t filter_paeth = 4;

constexpr std::uint8_t colour_type_rgb = 2;
constexpr std::uint8_t colour_type_palette = 3;

using Bytes = std::unique_ptr<std::uint8_t[]>;

// A buffer of `size` bytes, or null when there is no memory for it.
Bytes allocate(std::size_t size) { return Bytes(new (std::nothrow) std::uint8_t[size]); }

struct CompressorFree {
  void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorFree>;

// Colour to palette index for up to 256 colours, in a table of fixed size
// whatever the picture: counting stops at the 257th colour.
class Palette {
 public:
  static constexpr int max_colours = 256;

  Palette() { keys_.fill(empty_slot); }

  // The index of `rgb` (0xRRGGBB), added if new; -1 if it would be the
  // 257th colour.
  int index_of(std::uint32_t rgb) {
    std::uint32_t slot = (rgb * 0x9e37'79b1u) >> (32 - slot_bits);
    while (keys_[slot] != rgb) {
      if (keys_[slot] == empty_slot) {
        if (size_ == max_colours) return -1;
        keys_[slot] = rgb;
        indices_[slot] = static_cast<std::uint8_t>(size_);
        colours_[static_cast<std::size_t>(size_)] = rgb;
        return size_++;
      }
      slot = (slot + 1) & (slot_count - 1);
    }
    return indices_[slot];
  }

  int size() const { return size_; }
  std::uint32_t colour(int index) const { return colours_[static_cast<std::size_t>(index)]; }

  // The fewest bits a pixel that hold every index.
  int bit_depth() const { return size_ <= 2 ? 1 : size_ <= 4 ? 2 : size_ <= 16 ? 4 : 8; }

 private:
  static constexpr int slot_bits = 10;  // four slots a colour: short probes
  static constexpr std::uint32_t slot_count = 1u << slot_bits;
  static constexpr std::uint32_t empty_slot = 0xffff'ffff;  // no 0xRRGGBB value

  std::array<std::uint32_t, slot_count> keys_{};
  std::array<std::uint8_t, slot_count> indices_{};
  std::array<std::uint32_t, max_colours> colours_{};
  int size_ = 0;
};

// The picture's rows as PNG scanlines: a filter byte, then the row's bytes.
struct Scanlines {
  Bytes data;
  std::size_t row_bytes = 0;  // without the filter byte
  int rows = 0;

  std::size_t stride() const { return row_bytes + 1; }
  std::size_t size() const { return stride() * static_cast<std::size_t>(rows); }
  std::uint8_t* row(int r) { return data.get() + stride() * static_cast<std::size_t>(r); }
};

// Writes the palette indices of `image` into `lines` at `bit_depth` bits
// a pixel, most significant bits first, with filter byte 0. `lines` already
// holds the indices a byte each at stride width + 1; packing works in place,
// since every packed byte lies at or before the bytes it is made from.
void pack_indices(Scanlines& lines, int width, int bit_depth) {
  const std::size_t byte_stride = static_cast<std::size_t>(width) + 1;
  const int per_byte = 8 / bit_depth;
  lines.row_bytes = (static_cast<std::size_t>(width) * static_cast<std::size_t>(bit_depth) + 7) / 8;
  if (bit_depth == 8) return;
  for (int r = 0; r < lines.rows; ++r) {
    const std::uint8_t* indices = lines.data.get() + byte_stride * static_cast<std::size_t>(r) + 1;
    std::uint8_t* packed = lines.row(r) + 1;
    packed[-1] = filter_none;
    for (std::size_t b = 0; b < lines.row_bytes; ++b) {
      const int first = static_cast<int>(b) * per_byte;
      const int count = std::min(per_byte, width - first);
      unsigned byte = 0;
      for (int i = 0; i < count; ++i) byte |= static_cast<unsigned>(indices[first + i]) << (8 - bit_depth * (i + 1));
      packed[b] = static_cast<std::uint8_t>(byte);
    }
  }
}

// Counts the colours of `image` into `palette` while writing each pixel's
// index into `lines` (a byte each, stride width + 1). False once there are
// more than 256.
bool index_pixels(const QImage& image, Palette& palette, Scanlines& lines) {
  const int width = image.width();
  const std::size_t byte_stride = static_cast<std::size_t>(width) + 1;
  // Neighbouring pixels mostly share their colour: the last one found is
  // kept, so a run costs one comparison a pixel.
  std::uint32_t last = 0xffff'ffff;
  std::uint8_t last_index = 0;
  for (int r = 0; r < image.height(); ++r) {
    const auto* pixels = reinterpret_cast<const std::uint32_t*>(image.constScanLine(r));
    std::uint8_t* out = lines.data.get() + byte_stride * static_cast<std::size_t>(r);
    out[0] = filter_none;
    for (int c = 0; c < width; ++c) {
      const std::uint32_t rgb = pixels[c] & 0x00ff'ffff;
      if (rgb != last) {
        const int index = palette.index_of(rgb);
        if (index < 0) return false;
        last = rgb;
        last_index = static_cast<std::uint8_t>(index);
      }
      out[c + 1] = last_index;
    }
  }
  return true;
}

bool same_as_above(Scanlines& lines, int r) {
  const std::uint8_t* row = lines.row(r) + 1;
  return std::equal(row, row + lines.row_bytes, lines.row(r - 1) + 1);
}

// When some row repeats the one above, each such row is filtered "up",
// which makes it all zeros, and every other row is left unfiltered;
// otherwise every row but the first is filtered "up". From the bottom, so
// each row is taken from the one above before that one changes. Returns how
// many rows repeat the one above.
int filter_palette_rows(Scanlines& lines) {
  bool repeats = false;
  for (int r = 1; r < lines.rows && !repeats; ++r) repeats = same_as_above(lines, r);
  int repeated = 0;
  for (int r = lines.rows - 1; r > 0; --r) {
    std::uint8_t* row = lines.row(r);
    const std::uint8_t* above = lines.row(r - 1);
    if (repeats) {
      if (!same_as_above(lines, r)) continue;
      ++repeated;
      row[0] = filter_up;
      std::fill(row + 1, row + lines.stride(), std::uint8_t{0});
    } else {
      row[0] = filter_up;
      for (std::size_t i = 1; i <= lines.row_bytes; ++i) row[i] = static_cast<std::uint8_t>(row[i] - above[i]);
    }
  }
  return repeated;
}

// The RGB bytes of `image`, unfiltered.
void pack_rgb(const QImage& image, Scanlines& lines) {
  const int width = image.width();
  for (int r = 0; r < lines.rows; ++r) {
    const auto* pixels = reinterpret_cast<const std::uint32_t*>(image.constScanLine(r));
    std::uint8_t* out = lines.row(r);
    *out++ = filter_none;
    for (int c = 0; c < width; ++c) {
      const std::uint32_t pixel = pixels[c];
      out[0] = static_cast<std::uint8_t>(pixel >> 16);
      out[1] = static_cast<std::uint8_t>(pixel >> 8);
      out[2] = static_cast<std::uint8_t>(pixel);
      out += 3;
    }
  }
}

std::size_t sum_of_magnitudes(const std::uint8_t* bytes, std::size_t length) {
  std::size_t sum = 0;
  for (std::size_t i = 0; i < length; ++i)
    sum += static_cast<std::size_t>(std::abs(static_cast<std::int8_t>(bytes[i])));
  return sum;
}

// Filters one RGB row: `row` and `above` are unfiltered scanlines (filter
// byte first; `above` all zero for the first row), `out` gets the scanline
// with the filter whose bytes have the smallest sum of magnitudes. `scratch`
// holds four rows of `length` bytes.
void filter_rgb_row(const std::uint8_t* row, const std::uint8_t* above, std::size_t length, std::uint8_t* scratch,
                    std::uint8_t* out) {
  constexpr std::size_t bpp = 3;
  const std::uint8_t* x = row + 1;
  const std::uint8_t* b = above + 1;
  std::uint8_t* sub = scratch;
  std::uint8_t* up = scratch + length;
  std::uint8_t* average = scratch + 2 * length;
  std::uint8_t* paeth = scratch + 3 * length;
  for (std::size_t i = 0; i < length; ++i) {
    const int left = i >= bpp ? x[i - bpp] : 0;
    const int up_left = i >= bpp ? b[i - bpp] : 0;
    const int here = x[i];
    const int over = b[i];
    sub[i] = static_cast<std::uint8_t>(here - left);
    up[i] = static_cast<std::uint8_t>(here - over);
    average[i] = static_cast<std::uint8_t>(here - ((left + over) >> 1));
    const int distance_left = std::abs(over - up_left);
    const int distance_over = std::abs(left - up_left);
    const int distance_corner = std::abs(left + over - 2 * up_left);
    const int predicted = (distance_left <= distance_over && distance_left <= distance_corner) ? left
                          : distance_over <= distance_corner                                   ? over
                                                                                               : up_left;
    paeth[i] = static_cast<std::uint8_t>(here - predicted);
  }
  const std::uint8_t* best = x;
  std::uint8_t best_filter = filter_none;
  std::size_t best_sum = sum_of_magnitudes(x, length);
  const std::uint8_t* candidates[] = {sub, up, average, paeth};
  const std::uint8_t filters[] = {filter_sub, filter_up, filter_average, filter_paeth};
  for (int k = 0; k < 4; ++k) {
    const std::size_t sum = sum_of_magnitudes(candidates[k], length);
    if (sum < best_sum) {
      best_sum = sum;
      best = candidates[k];
      best_filter = filters[k];
    }
  }
  out[0] = best_filter;
  std::copy(best, best + length, out + 1);
}

// Filters rows [first, first + count) of `lines` into `out`.
void filter_rgb_rows(Scanlines& lines, int first, int count, const std::uint8_t* zero_row, std::uint8_t* scratch,
                     std::uint8_t* out) {
  for (int r = first; r < first + count; ++r) {
    filter_rgb_row(lines.row(r), r > 0 ? lines.row(r - 1) : zero_row, lines.row_bytes, scratch, out);
    out += lines.stride();
  }
}

// The rows of the sample: `band_rows` out of every `band_step`.
template <typename Band>
void for_each_band(int rows, const Band& band) {
  for (int first = 0; first < rows; first += band_step) band(first, std::min(band_rows, rows - first));
}

// How far the sample shrinks at level 1: compressed size over size. Negative
// when memory runs out.
double sample_ratio(const std::uint8_t* sample, std::size_t size) {
  const Compressor compressor(libdeflate_alloc_compressor(1));
  if (!compressor) return -1;
  const std::size_t capacity = libdeflate_zlib_compress_bound(compressor.get(), size);
  const Bytes out = allocate(capacity);
  if (!out) return -1;
  const std::size_t compressed = libdeflate_zlib_compress(compressor.get(), sample, size, out.get(), capacity);
  if (compressed == 0) return -1;
  return static_cast<double>(compressed) / static_cast<double>(size);
}

int level_for(double ratio, bool palette) {
  if (ratio >= stored_from_ratio) return 0;
  if (ratio < well_from_ratio) return level_well;
  return palette ? level_noisy_palette : level_noisy_rgb;
}

void put_u32(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value >> 24);
  at[1] = static_cast<std::uint8_t>(value >> 16);
  at[2] = static_cast<std::uint8_t>(value >> 8);
  at[3] = static_cast<std::uint8_t>(value);
}

// Writes a chunk's length and type at `at`; its data follows at `at` + 8.
void begin_chunk(std::uint8_t* at, const char (&type)[5], std::size_t length) {
  put_u32(at, static_cast<std::uint32_t>(length));
  std::copy(type, type + 4, at + 4);
}

// Writes the CRC of the chunk begun at `at` after its data; returns the
// position after the chunk.
std::uint8_t* end_chunk(std::uint8_t* at, std::size_t length) {
  const std::uint32_t crc = libdeflate_crc32(0, at + 4, length + 4);
  put_u32(at + 8 + length, crc);
  return at + 12 + length;
}

constexpr std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr std::size_t chunk_overhead = 12;  // length, type, CRC
constexpr std::size_t header_bytes = 13;
// The largest chunk PNG allows.
constexpr std::size_t max_chunk = 0x7fff'ffff;

// Assembles the file: signature, header, palette (if any), one data chunk
// of at most `data_bound` bytes, which `write_data(at)` writes and returns
// the size of (0 when it fails), end.
template <typename WriteData>
bool assemble(const QImage& image, const Palette* palette, int bit_depth, std::size_t data_bound,
              const WriteData& write_data, QByteArray& out, QString& error) {
  const std::size_t palette_bytes = palette ? 3 * static_cast<std::size_t>(palette->size()) : 0;
  const std::size_t before_data =
      sizeof signature + chunk_overhead + header_bytes + (palette ? chunk_overhead + palette_bytes : 0) + 8;
  QByteArray bytes;
  bytes.resize(static_cast<qsizetype>(before_data + data_bound + 4 + chunk_overhead));
  auto* begin = reinterpret_cast<std::uint8_t*>(bytes.data());
  std::uint8_t* at = std::copy(std::begin(signature), std::end(signature), begin);

  begin_chunk(at, "IHDR", header_bytes);
  put_u32(at + 8, static_cast<std::uint32_t>(image.width()));
  put_u32(at + 12, static_cast<std::uint32_t>(image.height()));
  at[16] = static_cast<std::uint8_t>(bit_depth);
  at[17] = palette ? colour_type_palette : colour_type_rgb;
  at[18] = 0;  // deflate
  at[19] = 0;  // adaptive filters
  at[20] = 0;  // no interlace
  at = end_chunk(at, header_bytes);

  if (palette) {
    begin_chunk(at, "PLTE", palette_bytes);
    std::uint8_t* entry = at + 8;
    for (int i = 0; i < palette->size(); ++i) {
      const std::uint32_t rgb = palette->colour(i);
      *entry++ = static_cast<std::uint8_t>(rgb >> 16);
      *entry++ = static_cast<std::uint8_t>(rgb >> 8);
      *entry++ = static_cast<std::uint8_t>(rgb);
    }
    at = end_chunk(at, palette_bytes);
  }

  const std::size_t compressed = write_data(at + 8);
  if (compressed == 0) {
    error = QStringLiteral("deflate could not compress the image");
    return false;
  }
  if (compressed > max_chunk) {
    error = QStringLiteral("the image is too large for a PNG file");
    return false;
  }
  begin_chunk(at, "IDAT", compressed);
  at = end_chunk(at, compressed);

  begin_chunk(at, "IEND", 0);
  at = end_chunk(at, 0);

  bytes.resize(static_cast<qsizetype>(at - begin));
  out = std::move(bytes);
  return true;
}

// The file with `filtered` deflated by libdeflate at `level`.
bool assemble_deflated(const QImage& image, const Palette* palette, int bit_depth, const std::uint8_t* filtered,
                       std::size_t size, int level, QByteArray& out, QString& error) {
  const Compressor compressor(libdeflate_alloc_compressor(level));
  if (!compressor) throw std::bad_alloc();
  const std::size_t bound = libdeflate_zlib_compress_bound(compressor.get(), size);
  return assemble(
      image, palette, bit_depth, bound,
      [&](std::uint8_t* at) { return libdeflate_zlib_compress(compressor.get(), filtered, size, at, bound); }, out,
      error);
}

// How far a sample of the bands of `lines` (already filtered) shrinks; 0
// for data too small to sample, negative when memory runs out.
double palette_ratio(Scanlines& lines) {
  if (lines.size() < sample_from_bytes) return 0;
  std::size_t sample_size = 0;
  for_each_band(lines.rows, [&](int, int count) { sample_size += static_cast<std::size_t>(count) * lines.stride(); });
  const Bytes sample = allocate(sample_size);
  if (!sample) return -1;
  std::uint8_t* at = sample.get();
  for_each_band(lines.rows, [&](int first, int count) {
    at = std::copy(lines.row(first), lines.row(first) + static_cast<std::size_t>(count) * lines.stride(), at);
  });
  return sample_ratio(sample.get(), sample_size);
}

bool write_palette(const QImage& image, const Palette& palette, Scanlines& lines, QByteArray& out, QString& error) {
  const int bit_depth = palette.bit_depth();
  pack_indices(lines, image.width(), bit_depth);
  const int repeated = filter_palette_rows(lines);
  const double ratio = palette_ratio(lines);
  if (ratio < 0) {
    throw std::bad_alloc();
  }
  if (ratio < own_deflate_below_ratio && 4 * repeated >= own_deflate_from_quarters * (lines.rows - 1) &&
      lines.size() <= own_deflate_up_to_bytes) {
    const std::vector<std::uint8_t> stream = deflate_scanlines(lines.data.get(), lines.size(), lines.stride());
    // Should our encoder's stream ever not give back the rows (it checks),
    // libdeflate writes them instead.
    if (!stream.empty()) {
      return assemble(
          image, &palette, bit_depth, stream.size(),
          [&](std::uint8_t* at) { return static_cast<std::size_t>(std::copy(stream.begin(), stream.end(), at) - at); },
          out, error);
    }
  }
  int level = level_for(ratio, true);
  if (repeated > 0 && level == level_well) level = level_repeated_rows;
  return assemble_deflated(image, &palette, bit_depth, lines.data.get(), lines.size(), level, out, error);
}

// `lines` has room for the RGB rows.
bool write_rgb(const QImage& image, Scanlines& lines, QByteArray& out, QString& error) {
  pack_rgb(image, lines);
  const Bytes zero_row = allocate(lines.stride());
  const Bytes scratch = allocate(4 * lines.row_bytes);
  if (!zero_row || !scratch) {
    throw std::bad_alloc();
  }
  std::fill(zero_row.get(), zero_row.get() + lines.stride(), std::uint8_t{0});

  int level = level_well;
  if (lines.size() >= sample_from_bytes) {
    std::size_t sample_size = 0;
    for_each_band(lines.rows, [&](int, int count) { sample_size += static_cast<std::size_t>(count) * lines.stride(); });
    const Bytes sample = allocate(sample_size);
    if (!sample) throw std::bad_alloc();
    std::uint8_t* at = sample.get();
    for_each_band(lines.rows, [&](int first, int count) {
      filter_rgb_rows(lines, first, count, zero_row.get(), scratch.get(), at);
      at += static_cast<std::size_t>(count) * lines.stride();
    });
    const double ratio = sample_ratio(sample.get(), sample_size);
    if (ratio < 0) {
      throw std::bad_alloc();
    }
    level = level_for(ratio, false);
  }
  // Stored rows need no filter: unfiltered, they are the same size.
  if (level == 0) return assemble_deflated(image, nullptr, 8, lines.data.get(), lines.size(), level, out, error);

  const Bytes filtered = allocate(lines.size());
  if (!filtered) throw std::bad_alloc();
  filter_rgb_rows(lines, 0, lines.rows, zero_row.get(), scratch.get(), filtered.get());
  return assemble_deflated(image, nullptr, 8, filtered.get(), lines.size(), level, out, error);
}

}  // namespace

bool write_png(const QImage& image, QByteArray& out, QString& error) {
  if (image.isNull()) {
    error = QStringLiteral("the image is empty");
    return false;
  }
  const QImage rgb32 = image.format() == QImage::Format_RGB32 ? image : image.convertToFormat(QImage::Format_RGB32);
  if (rgb32.isNull()) {
    throw std::bad_alloc();
  }
  // The palette indices a byte each, packed in place into the scanlines;
  // only a picture of more than 256 colours needs room for RGB rows, three
  // times as much, which it takes once the indices are let go.
  Scanlines lines;
  lines.rows = rgb32.height();
  lines.row_bytes = static_cast<std::size_t>(rgb32.width());
  lines.data = allocate(lines.size());
  if (!lines.data) {
    throw std::bad_alloc();
  }
  Palette palette;
  if (index_pixels(rgb32, palette, lines)) return write_palette(rgb32, palette, lines, out, error);
  lines.data.reset();
  lines.row_bytes = 3 * static_cast<std::size_t>(rgb32.width());
  lines.data = allocate(lines.size());
  if (!lines.data) {
    throw std::bad_alloc();
  }
  return write_rgb(rgb32, lines, out, error);
}

}  // namespace tesselka
