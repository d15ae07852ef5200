#include "files/png_writer.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include <png.h>
#include <zlib.h>

#include "files/allocation.hpp"
#include "files/png_palette.hpp"

namespace tesselka {

namespace {

// What libpng and zlib decide is theirs: packing, chunks, CRCs, deflate.
// What is left to us is what only the picture tells, in a few ways of
// writing it (see settings_for), of which the one that makes the fewest
// bytes of a sample of the rows is kept:
// - The picture's own filters: rows that repeat the row above (cells
//   several pixels tall) are filtered "up", which makes them all zeros, and
//   where some rows repeat, every other row is left unfiltered, so deflate
//   copies a new row from the one a cell above it. Where no row repeats,
//   every row but the first is filtered "up", which on palette rows of
//   bands and runs is as small as unfiltered or smaller, and cheap; the
//   first, which has no row above, gets libpng's choice between unfiltered
//   and "sub". Unfiltered, a first row of short runs is nearly all literals,
//   since deflate, told the rows are filtered, takes no match that short;
//   "sub" turns the runs into zeros and the steps between them.
// - Every row unfiltered: one colour, and dithering, whose "up" rows are
//   new bytes where the unfiltered ones repeat a row a few rows above, and
//   whose zeros, where there are any, deflate copies from one byte back
//   rather than a row back.
// - libpng's choice per row with run-length matches only: runs broken by
//   stray cells, where the longer matches find little and the high levels
//   crawl.
// - libpng's choice per row at the level below (RGB only): shading and
//   gradients.
// How hard deflate works follows from a cheap sample: a few bands of rows
// written at the fastest level. Noise (random colours) does not shrink
// whatever deflate is asked, and is stored at once; palette rows that
// shrink well, as pixel art does, take the highest level, whose longer
// matches (whole rows a cell above, long patterns) the lower levels cut
// short, at up to twice their time on so few bytes; RGB rows that shrink
// well take zlib's default; noisy rows that still shrink take a fast
// level, since the high ones crawl on them for a few percent.
constexpr double stored_from_ratio = 0.98;
constexpr double well_from_ratio = 0.25;
constexpr int level_sample = 1;
constexpr int level_well_palette = 9;
constexpr int level_well_rgb = 6;
constexpr int level_noisy_palette = 1;
constexpr int level_noisy_rgb = 4;
// Below this many bytes of rows the whole is written at the high level
// and the ways are tried on all the rows: it takes no time worth saving.
constexpr std::size_t sample_from_bytes = 64 * 1024;
// The sample: bands of rows, one every `band_step` rows. Palette bands are
// two rows, so that rows repeating the row above show in the sample as they
// do in the whole; RGB rows are left to libpng's filters, which need no
// such pair, and cost more to sample, so their bands are one row.
constexpr int palette_band_rows = 2;
constexpr int rgb_band_rows = 1;
constexpr int band_step = 64;
// The sample the ways of writing are tried on: bands of rows long enough for
// deflate to find what repeats from row to row, one every `trial_band_step`
// rows, a sixteenth of the picture. A later way is kept only where it saves
// more than `trial_margin` of the sample's bytes.
constexpr int trial_band_rows = 8;
constexpr int trial_band_step = 128;
constexpr double trial_margin = 0.02;
// Each way is tried on every other band first; one that makes more than
// `trial_cut` more bytes of those than the best, and `trial_cut_bytes` more,
// is not tried on the rest. The ways differ by a quarter or more on most
// pictures, where half the sample tells as much as the whole; on a sample
// that deflate makes a few hundred bytes of, its tables and block headers
// weigh as much as the rows, and half the sample tells little.
constexpr double trial_cut = 0.10;
constexpr double trial_cut_bytes = 512;
// The pieces handed to the sink, and the size of each data chunk.
constexpr std::size_t piece_bytes = 64 * 1024;

// What one pass over the cells finds before anything is written.
struct Survey {
  PngPalette palette;
  bool fits = false;          // the palette holds every colour of the picture
  std::vector<bool> repeats;  // per row, whether it shows what the row above shows
  bool any_repeats = false;
};

// How the rows are filtered before deflate sees them.
enum class Filters {
  picture,  // from the rows that repeat: see filter_of
  none,     // every row as it is
  libpng,   // libpng's choice per row: among all five, or for palette rows the three that suit them
};

// One way of writing the rows: the filters and zlib's settings.
struct Settings {
  Filters filters = Filters::none;
  int level = 0;  // zlib's: 0 stores the rows as they are
  int strategy = Z_DEFAULT_STRATEGY;
  int mem_level = 9;  // the most memory, for the fewest hash collisions
};

bool row_repeats(const Document& document, int r) {
  const Cell* row = document.art_data.row(r);
  const Cell* above = document.art_data.row(r - 1);
  const int width = document.art_width();
  // Cells are their four bytes: equal bytes are equal cells.
  static_assert(std::has_unique_object_representations_v<Cell>);
  if (std::memcmp(row, above, static_cast<std::size_t>(width) * sizeof(Cell)) == 0) return true;
  // Equal colours from different cells: letter case, or an empty cell beside
  // one painted in the background colour.
  const ColorText background = document.bg_color;
  for (int c = 0; c < width; ++c) {
    if (display_rgb(row[c], background) != display_rgb(above[c], background)) return false;
  }
  return true;
}

void survey(const Document& document, Survey& found) {
  const int width = document.art_width();
  const int height = document.art_height();
  const ColorText background = document.bg_color;
  found.repeats.assign(static_cast<std::size_t>(height), false);
  for (int r = 1; r < height; ++r) {
    const bool repeats = row_repeats(document, r);
    found.repeats[static_cast<std::size_t>(r)] = repeats;
    found.any_repeats = found.any_repeats || repeats;
  }
  // A row that shows what the row above shows brings no colour of its own.
  // Neighbouring cells mostly share their colour: the last one found is
  // kept, so a run costs one comparison a cell.
  std::uint32_t last = 0xffff'ffff;
  found.fits = true;
  for (int r = 0; r < height && found.fits; ++r) {
    if (found.repeats[static_cast<std::size_t>(r)]) continue;
    const Cell* cells = document.art_data.row(r);
    for (int c = 0; c < width; ++c) {
      const std::uint32_t rgb = display_rgb(cells[c], background);
      if (rgb == last) continue;
      if (found.palette.index_of(rgb) < 0) {
        found.fits = false;
        break;
      }
      last = rgb;
    }
  }
}

// The bytes libpng writes, gathered into pieces for the sink (libpng hands
// over each chunk's length, type, data and CRC apart), or only counted. Its
// calls never throw: libpng calls them from C, which an exception must not
// cross, so what the sink throws is kept for after.
class Output {
 public:
  // Counts the bytes and keeps none.
  Output() = default;
  // `buffer` holds `piece_bytes`.
  Output(std::uint8_t* buffer, const ImageSink& sink) : buffer_(buffer), sink_(&sink) {}

  bool put(const std::uint8_t* bytes, std::size_t length) noexcept {
    total_ += length;
    if (sink_ == nullptr) return true;
    if (used_ + length > piece_bytes && !flush()) return false;
    if (length >= piece_bytes) return hand_on(bytes, length);
    std::memcpy(buffer_ + used_, bytes, length);
    used_ += length;
    return true;
  }

  bool flush() noexcept {
    const std::size_t length = used_;
    used_ = 0;
    return length == 0 || hand_on(buffer_, length);
  }

  std::size_t total() const { return total_; }
  // What the sink threw, if anything.
  const std::exception_ptr& thrown() const { return thrown_; }

 private:
  bool hand_on(const std::uint8_t* bytes, std::size_t length) noexcept {
    try {
      return (*sink_)(std::string_view(reinterpret_cast<const char*>(bytes), length));
    } catch (...) {
      thrown_ = std::current_exception();
      return false;
    }
  }

  std::uint8_t* buffer_ = nullptr;
  const ImageSink* sink_ = nullptr;
  std::size_t used_ = 0;
  std::size_t total_ = 0;
  std::exception_ptr thrown_;
};

// One run of libpng over the picture's rows: what it writes, how, and what
// went wrong. Plain data, owned by the caller of encode().
struct Pass {
  const Document* document = nullptr;
  const Survey* survey = nullptr;
  Settings settings;
  int band_rows = 0;            // for a sample: the rows of each band, the first unfiltered; 0 for every row
  int band_step = 0;            // for a sample: a band starts every this many rows
  std::uint8_t* row = nullptr;  // room for one row: an index or three bytes a pixel
  Output* output = nullptr;
  std::size_t header_bytes = 0;  // written before the first data chunk
  std::size_t row_bytes = 0;     // in the file, packed, without the filter byte
  int rows = 0;                  // written
  bool out_of_memory = false;
  bool refused = false;                 // the output did not take a piece, or the progress asked to stop
  const ImageTarget* target = nullptr;  // told of the rows made; none for a sample
  char message[200] = {};
};

int sample_rows(int height, int band_rows, int step) {
  return height / step * band_rows + std::min(band_rows, height % step);
}

// The picture's row that row `i` of `pass` shows.
int source_row(const Pass& pass, int i) {
  return pass.band_rows == 0 ? i : i / pass.band_rows * pass.band_step + i % pass.band_rows;
}

// libpng's memory comes from here, so that running out is told apart from
// libpng's other errors, and tests can make it run out.
png_voidp allocate(png_structp png, png_alloc_size_t size) {
  void* memory = may_allocate(size) ? std::malloc(size) : nullptr;
  if (memory == nullptr) static_cast<Pass*>(png_get_mem_ptr(png))->out_of_memory = true;
  return memory;
}

void release(png_structp, png_voidp memory) { std::free(memory); }

[[noreturn]] void on_error(png_structp png, png_const_charp message) {
  auto* pass = static_cast<Pass*>(png_get_error_ptr(png));
  std::snprintf(pass->message, sizeof pass->message, "%s", message);
  png_longjmp(png, 1);
}

// Warnings are about what an application asked for, not the file.
void on_warning(png_structp, png_const_charp) {}

void write_bytes(png_structp png, png_bytep bytes, std::size_t length) {
  auto* pass = static_cast<Pass*>(png_get_io_ptr(png));
  if (!pass->output->put(bytes, length)) {
    pass->refused = true;
    png_error(png, "the output did not take the bytes");
  }
}

void flush_nothing(png_structp) {}

void make_row(png_structp png, const Pass& pass, int r) {
  const Document& document = *pass.document;
  const Cell* cells = document.art_data.row(r);
  const int width = document.art_width();
  const ColorText background = document.bg_color;
  std::uint8_t* out = pass.row;
  if (!pass.survey->fits) {
    for (int c = 0; c < width; ++c) {
      const std::uint32_t rgb = display_rgb(cells[c], background);
      *out++ = static_cast<std::uint8_t>(rgb >> 16);
      *out++ = static_cast<std::uint8_t>(rgb >> 8);
      *out++ = static_cast<std::uint8_t>(rgb);
    }
    return;
  }
  const PngPalette& palette = pass.survey->palette;
  std::uint32_t last = 0xffff'ffff;
  std::uint8_t last_index = 0;
  for (int c = 0; c < width; ++c) {
    const std::uint32_t rgb = display_rgb(cells[c], background);
    if (rgb != last) {
      last = rgb;
      const int index = palette.find(rgb);
      // The survey put every colour in: a miss is a fault of this file.
      if (index < 0) png_error(png, "a colour is missing from the palette");
      last_index = static_cast<std::uint8_t>(index);
    }
    out[c] = last_index;
  }
}

// The filter of row `i` (picture row `r`) under Filters::picture.
int filter_of(const Pass& pass, int i, int r) {
  if (pass.band_rows != 0 && i % pass.band_rows == 0) return PNG_FILTER_NONE;
  if (!pass.survey->any_repeats) return PNG_FILTER_UP;
  return pass.survey->repeats[static_cast<std::size_t>(r)] ? PNG_FILTER_UP : PNG_FILTER_NONE;
}

// The filters libpng is given before the first row. Under Filters::picture
// both "none" and "up" are given from the start, so that libpng keeps the
// row above for "up"; each later row then gets one of them. Where no row
// repeats, the first row may also be "sub".
int first_filters(const Settings& settings, const Survey& found) {
  // Stored rows are the same size whatever their filter.
  if (settings.level == 0) return PNG_FILTER_NONE;
  switch (settings.filters) {
    case Filters::picture:
      return found.any_repeats ? PNG_FILTER_NONE | PNG_FILTER_UP : PNG_FILTER_NONE | PNG_FILTER_UP | PNG_FILTER_SUB;
    case Filters::none: return PNG_FILTER_NONE;
    // Palette indices are names, not amounts: the average and Paeth
    // filters, which predict a pixel from sums of its neighbours, seldom
    // make their differences small, and they cost the most to weigh.
    case Filters::libpng: return found.fits ? PNG_FILTER_NONE | PNG_FILTER_SUB | PNG_FILTER_UP : PNG_ALL_FILTERS;
  }
  return PNG_FILTER_NONE;
}

// Writes the rows `pass` names. libpng reports errors by a long jump back
// into this frame, which therefore holds nothing with a destructor; so do
// the callbacks it jumps over. False on any failure, which `pass` tells.
bool encode(Pass& pass) {
  const Document& document = *pass.document;
  const Survey& found = *pass.survey;
  png_structp png =
      png_create_write_struct_2(PNG_LIBPNG_VER_STRING, &pass, on_error, on_warning, &pass, allocate, release);
  if (png == nullptr) {
    std::snprintf(pass.message, sizeof pass.message, "libpng could not start");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &pass, write_bytes, flush_nothing);
  const auto width = static_cast<png_uint_32>(document.art_width());
  const auto rows = static_cast<png_uint_32>(pass.rows);
  if (found.fits) {
    const int bit_depth = found.palette.bit_depth();
    png_set_IHDR(png, info, width, rows, bit_depth, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color entries[PngPalette::max_colours];
    for (int i = 0; i < found.palette.size(); ++i) {
      const std::uint32_t rgb = found.palette.colour(i);
      entries[i] = {static_cast<png_byte>(rgb >> 16), static_cast<png_byte>(rgb >> 8), static_cast<png_byte>(rgb)};
    }
    png_set_PLTE(png, info, entries, found.palette.size());
  } else {
    png_set_IHDR(png, info, width, rows, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
  }
  const Settings& settings = pass.settings;
  const bool by_row = settings.filters == Filters::picture && settings.level != 0;
  png_set_filter(png, PNG_FILTER_TYPE_BASE, first_filters(settings, found));
  png_set_compression_level(png, settings.level);
  png_set_compression_strategy(png, settings.strategy);
  png_set_compression_mem_level(png, settings.mem_level);
  png_set_compression_buffer_size(png, piece_bytes);
  png_write_info(png, info);
  pass.header_bytes = pass.output->total();
  pass.row_bytes = png_get_rowbytes(png, info);
  if (found.fits) png_set_packing(png);
  for (int i = 0; i < pass.rows; ++i) {
    const int r = source_row(pass, i);
    // libpng reads the row without changing it: a row that repeats the one
    // just written is in the buffer already.
    const bool again =
        found.fits && i > 0 && source_row(pass, i - 1) == r - 1 && found.repeats[static_cast<std::size_t>(r)];
    if (pass.target != nullptr && !rows_made(*pass.target, i, pass.rows)) {
      pass.refused = true;
      png_destroy_write_struct(&png, &info);
      return false;
    }
    if (!again) make_row(png, pass, r);
    // Row 0 is written under the filters set above, which libpng makes
    // ready as it starts; its row above is all zeros, so "up" leaves it as
    // it is.
    if (by_row && i > 0) png_set_filter(png, PNG_FILTER_TYPE_BASE, filter_of(pass, i, r));
    png_write_row(png, pass.row);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// Runs `pass`; throws std::bad_alloc when memory ran out, what the sink
// threw, or Failure with libpng's words; false when the sink refused.
bool run(Pass& pass, const ImageTarget& target) {
  if (encode(pass)) return true;
  if (pass.output->thrown()) std::rethrow_exception(pass.output->thrown());
  if (pass.refused) return false;
  if (pass.out_of_memory) throw std::bad_alloc();
  throw Failure(target.operation, target.path, reason::Encoder{pass.message});
}

// Counts the bytes of `pass` run on a sample of the picture's rows (bands of
// `band_rows` rows, one every `step` rows), or on all of them when
// `band_rows` is 0: what deflate made of the rows, without the chunks around
// them. `pass` is left telling what was written.
std::size_t compressed_bytes(Pass& pass, int band_rows, int step, const ImageTarget& target) {
  Output counter;
  pass.output = &counter;
  pass.band_rows = band_rows;
  pass.band_step = step;
  pass.rows = band_rows == 0 ? pass.document->art_height() : sample_rows(pass.document->art_height(), band_rows, step);
  run(pass, target);
  constexpr std::size_t end_chunk_bytes = 12;
  return counter.total() - pass.header_bytes - end_chunk_bytes;
}

// The zlib level for the whole picture, from how far a sample of its rows
// shrinks at the fastest level.
int level_for(const Pass& pass, const ImageTarget& target) {
  const Document& document = *pass.document;
  const Survey& found = *pass.survey;
  const int high = found.fits ? level_well_palette : level_well_rgb;
  Pass sample = pass;
  sample.settings = {found.fits ? Filters::picture : Filters::libpng, level_sample};
  const int band_rows = found.fits ? palette_band_rows : rgb_band_rows;
  const auto compressed = static_cast<double>(compressed_bytes(sample, band_rows, band_step, target));
  const int rows = sample_rows(document.art_height(), band_rows, band_step);
  const double ratio = compressed / (static_cast<double>(sample.row_bytes + 1) * rows);
  if (ratio >= stored_from_ratio) return 0;
  if (ratio < well_from_ratio) return high;
  return found.fits ? level_noisy_palette : level_noisy_rgb;
}

// The settings for the whole picture: of a few ways of writing it, the one
// that makes the fewest bytes of a sample of its rows, or of all of them on
// a small picture.
Settings settings_for(const Pass& pass, const ImageTarget& target) {
  const Document& document = *pass.document;
  const Survey& found = *pass.survey;
  const std::size_t rows_bytes = static_cast<std::size_t>(document.art_width()) * (found.fits ? 1 : 3) *
                                 static_cast<std::size_t>(document.art_height());
  const bool small = rows_bytes < sample_from_bytes;
  const int level = small ? (found.fits ? level_well_palette : level_well_rgb) : level_for(pass, target);
  if (level == 0) return {Filters::none, 0};
  // The first is what pixel art needs most often; each later one is kept
  // only where it saves more than `trial_margin` of the sample, which on
  // pictures where the ways are close is nearer to chance than to what the
  // whole picture makes of them.
  struct Trial {
    Settings settings;
    bool wanted;
  };
  const Trial trials[] = {
      {{Filters::picture, level}, true},
      // Where rows repeat, the picture's filters leave every other row
      // unfiltered already, and the repeating ones are smaller "up"; where
      // none does, they are all "up", which palette rows of single cells
      // (dithering) may defeat.
      {{Filters::none, level}, !found.any_repeats},
      // Run-length matches only: fast on any rows, and the smallest where
      // runs broken by stray cells defeat the longer matches.
      {{Filters::libpng, 9, Z_RLE}, true},
      // Shading and gradients of more colours than a palette holds.
      {{Filters::libpng, level}, !found.fits},
  };
  // Each wanted way on every other band of the sample first (on every row of
  // a small picture); where more than one is left uncut, those again on the
  // whole sample.
  constexpr int trial_count = static_cast<int>(std::size(trials));
  double bytes[trial_count] = {};
  double least = 0;
  for (int t = 0; t < trial_count; ++t) {
    if (!trials[t].wanted) continue;
    Pass sample = pass;
    sample.settings = trials[t].settings;
    bytes[t] = static_cast<double>(small ? compressed_bytes(sample, 0, 0, target)
                                         : compressed_bytes(sample, trial_band_rows, 2 * trial_band_step, target));
    if (least == 0 || bytes[t] < least) least = bytes[t];
  }
  bool kept[trial_count] = {};
  int kept_count = 0;
  for (int t = 0; t < trial_count; ++t) {
    const bool cut = !small && bytes[t] > least * (1 + trial_cut) && bytes[t] > least + trial_cut_bytes;
    kept[t] = trials[t].wanted && !cut;
    kept_count += kept[t] ? 1 : 0;
  }
  Settings best = trials[0].settings;
  double fewest = 0;
  for (int t = 0; t < trial_count; ++t) {
    if (!kept[t]) continue;
    if (kept_count == 1) return trials[t].settings;
    if (!small) {
      Pass sample = pass;
      sample.settings = trials[t].settings;
      bytes[t] = static_cast<double>(compressed_bytes(sample, trial_band_rows, trial_band_step, target));
    }
    if (fewest == 0 || bytes[t] < fewest * (1 - trial_margin)) {
      fewest = bytes[t];
      best = trials[t].settings;
    }
  }
  return best;
}

bool write(const Document& document, const ImageTarget& target, const ImageSink& sink) {
  const auto found = std::make_unique<Survey>();
  survey(document, *found);
  const std::size_t row_bytes = static_cast<std::size_t>(document.art_width()) * (found->fits ? 1 : 3);
  if (!may_allocate(row_bytes) || !may_allocate(piece_bytes)) throw std::bad_alloc();
  const auto row = std::make_unique<std::uint8_t[]>(row_bytes);
  const auto buffer = std::make_unique<std::uint8_t[]>(piece_bytes);

  Output output(buffer.get(), sink);
  Pass pass;
  pass.document = &document;
  pass.survey = found.get();
  pass.row = row.get();
  pass.settings = settings_for(pass, target);
  pass.output = &output;
  pass.rows = document.art_height();
  pass.target = &target;
  if (!run(pass, target)) return false;
  if (output.flush()) return true;
  if (output.thrown()) std::rethrow_exception(output.thrown());
  return false;
}

}  // namespace

bool write_png(const Document& document, const ImageTarget& target, const ImageSink& sink) {
  try {
    return write(document, target, sink);
  } catch (const std::bad_alloc&) {
    throw not_enough_memory(document, target);
  }
}

}  // namespace tesselka
