#include "files/png_writer.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include <libdeflate.h>
#include <png.h>
#include <zlib.h>

#include "files/allocation.hpp"
#include "files/deflate_join.hpp"
#include "files/png_palette.hpp"

namespace tesselka {

namespace {

// What libpng, zlib and libdeflate decide is theirs: packing, chunks, CRCs,
// deflate.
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
// On the largest pictures (RGB of more than about 3,000 x 3,000 cells) the
// bands are further apart, so that the sample holds about this many bytes of
// rows and the trials, before which no progress is told, take a bounded
// time.
constexpr std::size_t trial_sample_bytes = 4 * 1024 * 1024;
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
  int mem_level = 9;     // the most memory, for the fewest hash collisions
  bool at_once = false;  // deflated by libdeflate (see at_once_pays), not zlib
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
  // Keeps every byte in `kept`, from its start.
  explicit Output(std::vector<std::uint8_t>& kept) : kept_(&kept) {}

  bool put(const std::uint8_t* bytes, std::size_t length) noexcept {
    total_ += length;
    if (kept_ != nullptr) return keep(bytes, length);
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
  // Whether the bytes to keep found no memory.
  bool out_of_memory() const { return out_of_memory_; }

 private:
  bool keep(const std::uint8_t* bytes, std::size_t length) noexcept {
    try {
      if (kept_->size() < total_) {
        // Room for what libpng still writes of the rows, a quarter more
        // each time, so that a strip needs few moves.
        const std::size_t room = std::max(total_, kept_->size() + kept_->size() / 4);
        if (!may_allocate(room)) throw std::bad_alloc();
        kept_->resize(room);
      }
    } catch (const std::bad_alloc&) {
      out_of_memory_ = true;
      return false;
    }
    std::memcpy(kept_->data() + (total_ - length), bytes, length);
    return true;
  }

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
  std::vector<std::uint8_t>* kept_ = nullptr;
  bool out_of_memory_ = false;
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
  int first_row = 0;            // for every row from one on (band_rows 0): the picture's row of the first
  bool filter_only = false;     // the rows filtered as the settings say, but stored, not deflated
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
  return pass.band_rows == 0 ? pass.first_row + i : i / pass.band_rows * pass.band_step + i % pass.band_rows;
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

// Row `r` into `out`: three bytes a pixel, or a palette index a pixel,
// unpacked. False when a colour is missing from the palette, which the
// survey put every colour in: a fault of this file.
bool make_row(const Pass& pass, int r, std::uint8_t* out) {
  const Document& document = *pass.document;
  const Cell* cells = document.art_data.row(r);
  const int width = document.art_width();
  const ColorText background = document.bg_color;
  if (!pass.survey->fits) {
    for (int c = 0; c < width; ++c) {
      const std::uint32_t rgb = display_rgb(cells[c], background);
      *out++ = static_cast<std::uint8_t>(rgb >> 16);
      *out++ = static_cast<std::uint8_t>(rgb >> 8);
      *out++ = static_cast<std::uint8_t>(rgb);
    }
    return true;
  }
  const PngPalette& palette = pass.survey->palette;
  std::uint32_t last = 0xffff'ffff;
  std::uint8_t last_index = 0;
  for (int c = 0; c < width; ++c) {
    const std::uint32_t rgb = display_rgb(cells[c], background);
    if (rgb != last) {
      last = rgb;
      const int index = palette.find(rgb);
      if (index < 0) return false;
      last_index = static_cast<std::uint8_t>(index);
    }
    out[c] = last_index;
  }
  return true;
}

constexpr const char* missing_colour = "a colour is missing from the palette";

void make_row(png_structp png, const Pass& pass, int r) {
  if (!make_row(pass, r, pass.row)) png_error(png, missing_colour);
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

// The picture's header chunks: IHDR, and PLTE for a palette. Called where
// libpng's errors jump back to.
void set_header(png_structp png, png_infop info, const Pass& pass) {
  const Survey& found = *pass.survey;
  const auto width = static_cast<png_uint_32>(pass.document->art_width());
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
}

// Writes the rows `pass` names. libpng reports errors by a long jump back
// into this frame, which therefore holds nothing with a destructor; so do
// the callbacks it jumps over. False on any failure, which `pass` tells.
bool encode(Pass& pass) {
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
  set_header(png, info, pass);
  const Settings& settings = pass.settings;
  const bool by_row = settings.filters == Filters::picture && settings.level != 0;
  png_set_filter(png, PNG_FILTER_TYPE_BASE, first_filters(settings, found));
  png_set_compression_level(png, pass.filter_only ? 0 : settings.level);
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

// Runs `work(i)` for each i of [0, count), side by side: the first on this
// thread, each other on a thread of its own where the machine has more than
// one core and the system gives a thread (else on this one, after the
// first). Every one has ended when it returns; the first exception thrown
// is thrown again.
template <typename Work>
void side_by_side(int count, const Work& work) {
  std::vector<std::exception_ptr> thrown(static_cast<std::size_t>(count));
  const auto run = [&](int i) {
    try {
      work(i);
    } catch (...) {
      thrown[static_cast<std::size_t>(i)] = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(count));
  // The ones left to this thread, after the first.
  int here_from = std::thread::hardware_concurrency() > 1 ? count : 1;
  for (int i = 1; i < here_from; ++i) {
    try {
      threads.emplace_back(run, i);
    } catch (...) {  // no thread, or no memory for one: the rest run here
      here_from = i;
      break;
    }
  }
  run(0);
  for (int i = here_from; i < count; ++i) run(i);
  for (std::thread& thread : threads) thread.join();
  for (const std::exception_ptr& exception : thrown) {
    if (exception) std::rethrow_exception(exception);
  }
}

bool may_go_at_once(const Settings& settings, const Survey& found) {
  return !found.fits && settings.level != 0 && settings.strategy == Z_DEFAULT_STRATEGY;
}
std::size_t at_once_bytes(const Pass& whole, const Settings& settings, int band_rows, int step);
bool at_once_pays(double at_once, double zlib);

// The settings for the whole picture: of a few ways of writing it, the one
// that makes the fewest bytes of a sample of its rows, or of all of them on
// a small picture. `whole_bytes` is set to what they may make of every row:
// the sample's bytes times the picture's rows over the sample's.
Settings settings_for(const Pass& pass, const ImageTarget& target, double& whole_bytes) {
  const Document& document = *pass.document;
  const Survey& found = *pass.survey;
  const std::size_t rows_bytes = static_cast<std::size_t>(document.art_width()) * (found.fits ? 1 : 3) *
                                 static_cast<std::size_t>(document.art_height());
  const bool small = rows_bytes < sample_from_bytes;
  const int level = small ? (found.fits ? level_well_palette : level_well_rgb) : level_for(pass, target);
  whole_bytes = static_cast<double>(rows_bytes);
  if (level == 0) return {Filters::none, 0};
  const int height = document.art_height();
  const auto scaled = [height](double bytes, int step) {
    return bytes * height / std::max(1, sample_rows(height, trial_band_rows, step));
  };
  const std::size_t band_bytes = (rows_bytes / static_cast<std::size_t>(height) + 1) * trial_band_rows;
  const auto most_bands = static_cast<int>(std::max<std::size_t>(1, trial_sample_bytes / band_bytes));
  const int trial_step = std::max(trial_band_step, (height + most_bands - 1) / most_bands);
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
  // The ways are tried side by side, each with a row of its own.
  constexpr int trial_count = static_cast<int>(std::size(trials));
  double bytes[trial_count] = {};
  // What libdeflate made of the first round's sample, for the ways it may
  // deflate: see at_once_pays.
  double at_once[trial_count] = {};
  const auto try_ways = [&](const bool(&chosen)[trial_count], int band_rows, int step, bool first_round) {
    int ways[trial_count] = {};
    int count = 0;
    for (int t = 0; t < trial_count; ++t) {
      if (chosen[t]) ways[count++] = t;
    }
    const std::size_t row_bytes = static_cast<std::size_t>(document.art_width()) * (found.fits ? 1 : 3);
    side_by_side(count, [&](int i) {
      const int t = ways[i];
      if (!may_allocate(row_bytes)) throw std::bad_alloc();
      const auto row = std::make_unique<std::uint8_t[]>(row_bytes);
      Pass sample = pass;
      sample.row = row.get();
      sample.settings = trials[t].settings;
      bytes[t] = static_cast<double>(compressed_bytes(sample, band_rows, step, target));
      if (first_round && may_go_at_once(sample.settings, found)) {
        at_once[t] = static_cast<double>(at_once_bytes(pass, sample.settings, band_rows, step));
      }
    });
  };
  bool wanted[trial_count] = {};
  for (int t = 0; t < trial_count; ++t) wanted[t] = trials[t].wanted;
  if (small) {
    try_ways(wanted, 0, 0, true);
  } else {
    try_ways(wanted, trial_band_rows, 2 * trial_step, true);
  }
  // What the first round made, which the second writes over.
  double first_bytes[trial_count] = {};
  std::copy(std::begin(bytes), std::end(bytes), std::begin(first_bytes));
  double least = 0;
  for (int t = 0; t < trial_count; ++t) {
    if (wanted[t] && (least == 0 || bytes[t] < least)) least = bytes[t];
  }
  bool kept[trial_count] = {};
  int kept_count = 0;
  for (int t = 0; t < trial_count; ++t) {
    const bool cut = !small && bytes[t] > least * (1 + trial_cut) && bytes[t] > least + trial_cut_bytes;
    kept[t] = trials[t].wanted && !cut;
    kept_count += kept[t] ? 1 : 0;
  }
  if (kept_count > 1 && !small) try_ways(kept, trial_band_rows, trial_step, false);
  // The sample the kept ways' bytes are of: every row, or every band, or
  // every other band.
  const int step = small ? 0 : kept_count > 1 ? trial_step : 2 * trial_step;
  int best = -1;
  for (int t = 0; t < trial_count; ++t) {
    if (kept[t] && (best < 0 || bytes[t] < bytes[best] * (1 - trial_margin))) best = t;
  }
  whole_bytes = small ? bytes[best] : scaled(bytes[best], step);
  Settings chosen = trials[best].settings;
  // libdeflate is weighed on the first round's sample, every other band:
  // half the sample tells it apart as well.
  chosen.at_once = may_go_at_once(chosen, found) && at_once_pays(at_once[best], first_bytes[best]);
  return chosen;
}

// The whole picture is deflated in strips of rows side by side, on as many
// threads as the machine has cores, into one zlib stream: each strip is
// deflated on its own with the 32 KiB of filtered rows before it as its
// dictionary, so that its matches reach back as far as they would in one
// stream, and ends on a byte boundary (a sync flush), the last one ending
// the stream; the zlib header goes before the first, and the checksum of
// every row, made of the strips' own, after the last. What a strip costs:
// the end of a deflate block and the start of the next, some tens to a few
// hundred bytes. (Strips that libdeflate deflates differ: see below.) Where
// libpng's filters choose per row, libpng filters each strip's rows (its
// rows stored, not deflated, and read back; see filter_rows); libpng
// writes the chunks around the data.
//
// A strip holds about this many bytes of filtered rows: enough that its
// block ends weigh little, few enough that the strips share out evenly.
// Fewer, longer strips (see below) are filtered this many bytes at a time,
// so that no strip takes more memory.
constexpr std::size_t strip_bytes = 192 * 1024;
// Strips are made only where the whole is expected to deflate to at least
// this many bytes a strip: pictures that deflate to a few kilobytes take
// little time, and tens of bytes a strip would be a good part of them.
constexpr double strip_deflated_bytes = 12 * 1024;
// The rows are deflated in pieces of about this many bytes; after each one
// the progress is told and a stop takes effect.
constexpr std::size_t report_bytes = 32 * 1024;
// deflate's window: the dictionary of each strip.
constexpr std::size_t window_bytes = 32 * 1024;
// Strips made ahead of the one being written, at most, per thread: what
// bounds the memory.
constexpr int strips_ahead_per_thread = 2;
// Strips that libdeflate deflates (see at_once_pays) are deflated in one
// call, with no dictionary and no way to leave the stream open: each strip
// but the last is a whole stream made open after (see leave_open), the
// progress is told when a strip is done, and the strips are at most this
// long, which bounds their memory.
constexpr std::size_t at_once_strip_bytes = 1024 * 1024;
// Strips a core, where the picture is long enough: fewer leave a core idle
// at the end, more start afresh more often.
constexpr int at_once_strips_per_core = 2;

// How the rows are shared out.
struct Plan {
  int height = 0;
  std::size_t line_bytes = 0;  // a filtered row: the filter byte and the row
  int strip_rows = 0;
  int strips = 0;
  int piece_rows = 0;       // rows deflated between reports
  int chunk_rows = 0;       // rows filtered at a time: whole pieces of about `strip_bytes`
  int dictionary_rows = 0;  // rows before a strip that hold its dictionary

  int first(int strip) const { return strip * strip_rows; }
  int end(int strip) const { return std::min(height, (strip + 1) * strip_rows); }
  int pieces(int strip) const { return (end(strip) - first(strip) + piece_rows - 1) / piece_rows; }
};

// One strip: made on whichever thread took it, then written by the
// calling thread, which reads it only once `done` says so.
struct Strip {
  std::vector<std::uint8_t> deflated;
  std::size_t deflated_bytes = 0;
  uLong adler = 1;  // of its filtered rows
  std::size_t filtered_bytes = 0;
  std::atomic<int> pieces{0};  // deflated so far
  std::atomic<bool> done{false};
  bool failed = false;
  bool out_of_memory = false;
  char message[200] = {};
};

// What the threads share: which strip is next, how far the writing got,
// whether to stop.
struct Crew {
  std::mutex mutex;
  std::condition_variable changed;
  int next = 0;            // the next strip to take
  int written = 0;         // strips handed to the file
  int ahead = 0;           // strips that may be taken beyond those written
  std::uint64_t news = 0;  // counts each piece and strip done, and each stop
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  // Buffers of strips written, for the next strips to deflate into.
  std::vector<std::vector<std::uint8_t>> spare;

  ~Crew() { finish(); }

  // Ends the work of every thread and waits for them.
  void finish() {
    halt();
    for (std::thread& thread : threads) thread.join();
    threads.clear();
  }
  void halt() {
    {
      const std::lock_guard lock(mutex);
      stop = true;
      ++news;
    }
    changed.notify_all();
  }
  void tell() {
    {
      const std::lock_guard lock(mutex);
      ++news;
    }
    changed.notify_all();
  }
  // The next strip to make, or -1 when there is none or the work stops;
  // with `wait` false, -2 when the next may not be taken yet.
  int take(int strips, bool wait) {
    std::unique_lock lock(mutex);
    for (;;) {
      if (stop || next >= strips) return -1;
      if (next < written + ahead) return next++;
      if (!wait) return -2;
      changed.wait(lock);
    }
  }
};

// What a thread keeps from strip to strip.
struct Workspace {
  std::vector<std::uint8_t> row;
  std::vector<std::uint8_t> stored;    // libpng's file of the strip's rows, stored
  std::vector<std::uint8_t> filtered;  // the rows as deflate sees them
  std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> compressor{nullptr,
                                                                                           libdeflate_free_compressor};
};

void make_room(std::vector<std::uint8_t>& bytes, std::size_t size) {
  if (bytes.size() >= size) return;
  if (!may_allocate(size)) throw std::bad_alloc();
  bytes.resize(size);
}

std::uint32_t big_endian(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 | bytes[3];
}

// Rows [first, end) of the picture filtered as `settings` say, into
// `space.filtered`: libpng writes them stored, from the row before `first`
// (whose filtered bytes are left out) so that each row is filtered against
// the row above it as in one pass over the picture, and zlib reads its
// stored blocks back. False on failure, which `strip` tells.
bool filter_with_libpng(const Pass& whole, int first, int end, Workspace& space, Strip& strip) {
  const int from = std::max(0, first - 1);
  Pass pass = whole;
  pass.filter_only = true;
  pass.first_row = from;
  pass.rows = end - from;
  pass.band_rows = 0;
  pass.target = nullptr;
  pass.row = space.row.data();
  Output kept(space.stored);
  pass.output = &kept;
  if (!encode(pass)) {
    strip.out_of_memory = pass.out_of_memory || kept.out_of_memory();
    std::snprintf(strip.message, sizeof strip.message, "%s", pass.message);
    return false;
  }
  // The data chunks' bytes one after the other, where the chunks were.
  std::uint8_t* const stored = space.stored.data();
  std::size_t data = 0;
  for (std::size_t at = pass.header_bytes; at + 12 <= kept.total();) {
    const std::size_t length = big_endian(stored + at);
    if (std::memcmp(stored + at + 4, "IDAT", 4) == 0) {
      std::memmove(stored + data, stored + at + 8, length);
      data += length;
    }
    at += 12 + length;
  }
  const std::size_t skipped = first > from ? whole.row_bytes + 1 : 0;
  const std::size_t bytes = (whole.row_bytes + 1) * static_cast<std::size_t>(end - from);
  make_room(space.filtered, bytes);
  z_stream zlib{};
  zlib.zalloc = zlib_allocate;
  zlib.zfree = zlib_release;
  zlib.opaque = &strip.out_of_memory;
  // Raw deflate data, after the zlib header's two bytes.
  constexpr std::size_t zlib_header_bytes = 2;
  if (data < zlib_header_bytes || inflateInit2(&zlib, -MAX_WBITS) != Z_OK) {
    std::snprintf(strip.message, sizeof strip.message, "zlib could not read the filtered rows");
    return false;
  }
  zlib.next_in = stored + zlib_header_bytes;
  zlib.avail_in = static_cast<uInt>(data - zlib_header_bytes);
  zlib.next_out = space.filtered.data();
  zlib.avail_out = static_cast<uInt>(bytes);
  const int result = inflate(&zlib, Z_FINISH);
  const bool whole_rows = result == Z_STREAM_END && zlib.total_out == bytes;
  inflateEnd(&zlib);
  if (!whole_rows) {
    std::snprintf(strip.message, sizeof strip.message, "zlib could not read the filtered rows");
    return false;
  }
  if (skipped != 0) std::memmove(space.filtered.data(), space.filtered.data() + skipped, bytes - skipped);
  return true;
}

// Row `r` packed as the file holds it (palette indices at fewer than 8 bits
// a pixel share a byte, the first pixel in the high bits) into `out`.
bool pack_row(const Pass& pass, int r, std::uint8_t* unpacked, std::uint8_t* out) {
  if (!make_row(pass, r, unpacked)) return false;
  const int width = pass.document->art_width();
  const int depth = pass.survey->fits ? pass.survey->palette.bit_depth() : 8;
  if (depth == 8) {
    std::memcpy(out, unpacked, pass.row_bytes);
    return true;
  }
  const int per_byte = 8 / depth;
  for (std::size_t b = 0; b < pass.row_bytes; ++b) {
    unsigned byte = 0;
    for (int k = 0; k < per_byte; ++k) {
      const int c = static_cast<int>(b) * per_byte + k;
      const unsigned index = c < width ? unpacked[c] : 0;
      byte |= index << (8 - depth * (k + 1));
    }
    out[b] = static_cast<std::uint8_t>(byte);
  }
  return true;
}

// Rows [first, end) of the picture filtered as the settings say, into
// `space.filtered`. libpng's own filters, which choose per row, are libpng's
// (see filter_with_libpng); so is the choice for the picture's first row
// under the picture's filters. The others are plain: every row unfiltered,
// or each row unfiltered or "up" as filter_of says (the first unfiltered
// where `first_unfiltered` says, as a sample's bands start), made here from
// the cells. False on failure, which `strip` tells.
bool filter_rows(const Pass& whole, int first, int end, Workspace& space, Strip& strip, bool first_unfiltered = false) {
  const Settings& settings = whole.settings;
  const bool picture = settings.filters == Filters::picture && settings.level != 0;
  if (settings.filters == Filters::libpng && settings.level != 0) {
    return filter_with_libpng(whole, first, end, space, strip);
  }
  const std::size_t line = whole.row_bytes + 1;
  int r = first;
  if (r == 0 && picture) {
    if (!filter_with_libpng(whole, 0, 1, space, strip)) return false;
    r = 1;
  }
  make_room(space.filtered, line * static_cast<std::size_t>(end - first));
  const std::size_t unpacked = static_cast<std::size_t>(whole.document->art_width()) * 3;
  make_room(space.row, unpacked + 2 * whole.row_bytes);
  std::uint8_t* const row = space.row.data();
  std::uint8_t* here = row + unpacked;  // the row being filtered, packed
  std::uint8_t* above = here + whole.row_bytes;
  bool above_made = false;
  Pass pass = whole;
  pass.band_rows = 0;
  pass.first_row = 0;
  for (; r < end; ++r) {
    std::uint8_t* const out = space.filtered.data() + line * static_cast<std::size_t>(r - first);
    const int filter = picture && !(first_unfiltered && r == first) ? filter_of(pass, r, r) : PNG_FILTER_NONE;
    out[0] = filter == PNG_FILTER_UP ? PNG_FILTER_VALUE_UP : PNG_FILTER_VALUE_NONE;
    // A row that repeats the row above is all zeros "up".
    if (filter == PNG_FILTER_UP && whole.survey->repeats[static_cast<std::size_t>(r)]) {
      std::memset(out + 1, 0, whole.row_bytes);
      continue;
    }
    if (!pack_row(whole, r, row, here)) {
      std::snprintf(strip.message, sizeof strip.message, "%s", missing_colour);
      return false;
    }
    if (filter == PNG_FILTER_UP) {
      if (!above_made && !pack_row(whole, r - 1, row, above)) {
        std::snprintf(strip.message, sizeof strip.message, "%s", missing_colour);
        return false;
      }
      for (std::size_t b = 0; b < whole.row_bytes; ++b) out[1 + b] = static_cast<std::uint8_t>(here[b] - above[b]);
    } else {
      std::memcpy(out + 1, here, whole.row_bytes);
    }
    std::swap(here, above);
    above_made = true;
  }
  return true;
}

// Filters rows [from, end) into `space.filtered` and takes the checksum of
// those from `first` on into `strip`; returns where they start. Throws on
// failure, which `strip` tells.
const std::uint8_t* filter_chunk(const Pass& whole, const Plan& plan, int from, int first, int end, Workspace& space,
                                 Strip& strip) {
  if (!filter_rows(whole, from, end, space, strip)) throw std::runtime_error("");
  const std::uint8_t* rows = space.filtered.data() + plan.line_bytes * static_cast<std::size_t>(first - from);
  const std::size_t bytes = plan.line_bytes * static_cast<std::size_t>(end - first);
  strip.adler = libdeflate_adler32(static_cast<std::uint32_t>(strip.adler), rows, bytes);
  strip.filtered_bytes += bytes;
  return rows;
}

// zlib's deflate of one strip, ended however the strip ends.
struct Deflate {
  z_stream zlib{};
  bool started = false;
  ~Deflate() {
    if (started) deflateEnd(&zlib);
  }
};

// Strip `k` deflated by zlib a piece at a time, telling `crew` after each
// piece; `between_pieces` runs after each piece too. Throws on failure,
// which `strip` tells.
template <typename BetweenPieces>
void deflate_in_pieces(const Pass& whole, const Plan& plan, int k, Strip& strip, Workspace& space, Crew& crew,
                       BetweenPieces between_pieces) {
  const int first = plan.first(k);
  const int end = plan.end(k);
  const Settings& settings = whole.settings;
  Deflate deflater;
  z_stream& zlib = deflater.zlib;
  zlib.zalloc = zlib_allocate;
  zlib.zfree = zlib_release;
  zlib.opaque = &strip.out_of_memory;
  if (deflateInit2(&zlib, settings.level, Z_DEFLATED, -MAX_WBITS, settings.mem_level, settings.strategy) != Z_OK) {
    std::snprintf(strip.message, sizeof strip.message, "zlib could not start");
    throw std::runtime_error("");
  }
  deflater.started = true;
  constexpr std::size_t flush_marker_bytes = 16;
  const std::size_t chunk_bytes = plan.line_bytes * static_cast<std::size_t>(std::min(plan.chunk_rows, end - first));
  make_room(strip.deflated, deflateBound(&zlib, chunk_bytes) + flush_marker_bytes);
  zlib.next_out = strip.deflated.data();
  zlib.avail_out = static_cast<uInt>(strip.deflated.size());
  const bool last = end == plan.height;
  const int pieces = plan.pieces(k);
  const std::uint8_t* rows = nullptr;  // of the chunk being deflated, from its first
  int chunk_first = first;
  for (int p = 0; p < pieces; ++p) {
    if (crew.stop) break;
    const int piece_first = first + p * plan.piece_rows;
    const int piece_end = std::min(end, piece_first + plan.piece_rows);
    // The rows are filtered a chunk at a time, so that a strip of any
    // size takes a chunk's memory; the first chunk's rows come after
    // those of the strip's dictionary.
    if ((piece_first - first) % plan.chunk_rows == 0) {
      chunk_first = piece_first;
      const int chunk_end = std::min(end, chunk_first + plan.chunk_rows);
      const int from = chunk_first == first ? std::max(0, first - plan.dictionary_rows) : chunk_first;
      rows = filter_chunk(whole, plan, from, chunk_first, chunk_end, space, strip);
      const std::size_t before = plan.line_bytes * static_cast<std::size_t>(chunk_first - from);
      if (before != 0) {
        const std::size_t used = std::min(before, window_bytes);
        deflateSetDictionary(&zlib, rows - used, static_cast<uInt>(used));
      }
    }
    zlib.next_in =
        const_cast<std::uint8_t*>(rows) + plan.line_bytes * static_cast<std::size_t>(piece_first - chunk_first);
    zlib.avail_in = static_cast<uInt>(plan.line_bytes * static_cast<std::size_t>(piece_end - piece_first));
    const int flush = p + 1 < pieces ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
      if (zlib.avail_out == 0) {
        const std::size_t used = strip.deflated.size();
        make_room(strip.deflated, used + used / 2 + flush_marker_bytes);
        zlib.next_out = strip.deflated.data() + used;
        zlib.avail_out = static_cast<uInt>(strip.deflated.size() - used);
      }
      const int result = deflate(&zlib, flush);
      if (result == Z_STREAM_ERROR) {
        std::snprintf(strip.message, sizeof strip.message, "zlib could not deflate the rows");
        throw std::runtime_error("");
      }
      const bool finished = flush == Z_FINISH     ? result == Z_STREAM_END
                            : flush == Z_NO_FLUSH ? zlib.avail_in == 0
                                                  : zlib.avail_out != 0;
      if (finished) break;
    }
    strip.pieces.store(p + 1, std::memory_order_release);
    crew.tell();
    between_pieces();
  }
  strip.deflated_bytes = zlib.total_out;
}

// Strip `k` deflated by libdeflate in one call, telling `crew` of all its
// pieces at once; `between_pieces` runs after. Throws on failure, which
// `strip` tells.
template <typename BetweenPieces>
void deflate_at_once(const Pass& whole, const Plan& plan, int k, Strip& strip, Workspace& space, Crew& crew,
                     BetweenPieces between_pieces) {
  if (crew.stop) return;
  const int first = plan.first(k);
  const int end = plan.end(k);
  if (!space.compressor) {
    space.compressor.reset(libdeflate_alloc_compressor(whole.settings.level));
    if (!space.compressor) throw std::bad_alloc();
  }
  const std::uint8_t* rows = filter_chunk(whole, plan, first, first, end, space, strip);
  const std::size_t bytes = plan.line_bytes * static_cast<std::size_t>(end - first);
  make_room(strip.deflated, libdeflate_deflate_compress_bound(space.compressor.get(), bytes) + open_end_bytes);
  std::size_t deflated =
      libdeflate_deflate_compress(space.compressor.get(), rows, bytes, strip.deflated.data(), strip.deflated.size());
  Opened opened = deflated == 0 ? Opened::not_whole : Opened::done;
  // The rows have been counted into the checksum: reading the stream back
  // writes the same bytes over them.
  if (opened == Opened::done && end != plan.height) {
    opened = leave_open(strip.deflated.data(), deflated, space.filtered.data(), bytes);
  }
  if (opened == Opened::out_of_memory) throw std::bad_alloc();
  if (opened == Opened::not_whole) {
    std::snprintf(strip.message, sizeof strip.message, "libdeflate could not deflate the rows");
    throw std::runtime_error("");
  }
  strip.deflated_bytes = deflated;
  strip.pieces.store(plan.pieces(k), std::memory_order_release);
  crew.tell();
  between_pieces();
}

// libdeflate deflates RGB rows in about half zlib's time at the same level,
// and on shaded sprite sheets to within a percent of zlib's bytes; on other
// shading (discs of the same shape repeating) to several percent more. So
// it is taken where on a sample of the rows it makes at most this much more
// than zlib.
constexpr double at_once_margin = 0.02;

bool at_once_pays(double at_once, double zlib) { return at_once != 0 && at_once <= zlib * (1 + at_once_margin); }

// What libdeflate makes of the sample of the rows (bands of `band_rows`
// rows, one every `step` rows; every row for 0), filtered as `settings`
// say; 0 where they could not be filtered.
std::size_t at_once_bytes(const Pass& whole, const Settings& settings, int band_rows, int step) {
  Pass pass = whole;
  pass.settings = settings;
  pass.row_bytes = static_cast<std::size_t>(whole.document->art_width()) * 3;
  const std::size_t line = pass.row_bytes + 1;
  const int height = whole.document->art_height();
  const int rows = band_rows == 0 ? height : sample_rows(height, band_rows, step);
  const std::size_t bytes = line * static_cast<std::size_t>(rows);
  Workspace space;
  make_room(space.row, pass.row_bytes);
  Strip strip;
  std::vector<std::uint8_t> sample;
  make_room(sample, bytes);
  // Each band filtered as the trials filtered it: under the picture's
  // filters, its first row unfiltered; libpng's filters choose their own.
  std::size_t at = 0;
  for (int first = 0; first < height; first += band_rows == 0 ? height : step) {
    const int end = band_rows == 0 ? height : std::min(height, first + band_rows);
    // A failure here shows again, and is told, where the rows are written.
    if (!filter_rows(pass, first, end, space, strip, true)) {
      if (strip.out_of_memory) throw std::bad_alloc();
      return 0;
    }
    const std::size_t band_bytes = line * static_cast<std::size_t>(end - first);
    std::memcpy(sample.data() + at, space.filtered.data(), band_bytes);
    at += band_bytes;
  }
  space.compressor.reset(libdeflate_alloc_compressor(settings.level));
  if (!space.compressor) throw std::bad_alloc();
  std::vector<std::uint8_t> deflated;
  make_room(deflated, libdeflate_deflate_compress_bound(space.compressor.get(), bytes));
  return libdeflate_deflate_compress(space.compressor.get(), sample.data(), bytes, deflated.data(), deflated.size());
}

// Makes strip `k`: filters its rows and the rows of its dictionary, and
// deflates them, telling `crew` of the pieces done; `between_pieces` runs
// after each piece told. Any failure is told by the strip, never thrown.
template <typename BetweenPieces>
void make_strip(const Pass& whole, const Plan& plan, int k, Strip& strip, Workspace& space, Crew& crew,
                BetweenPieces between_pieces) {
  try {
    // Made unpacked: an index or three bytes a pixel.
    make_room(space.row, static_cast<std::size_t>(whole.document->art_width()) * 3);
    {
      const std::lock_guard lock(crew.mutex);
      if (!crew.spare.empty()) {
        strip.deflated.swap(crew.spare.back());
        crew.spare.pop_back();
      }
    }
    if (whole.settings.at_once) {
      deflate_at_once(whole, plan, k, strip, space, crew, between_pieces);
    } else {
      deflate_in_pieces(whole, plan, k, strip, space, crew, between_pieces);
    }
  } catch (const std::bad_alloc&) {
    strip.out_of_memory = true;
    strip.failed = true;
  } catch (...) {
    strip.failed = true;
  }
  if (strip.out_of_memory) strip.failed = true;
  strip.done.store(true, std::memory_order_release);
  if (strip.failed) crew.halt();
  crew.tell();
}

// Writes one data chunk of `bytes` through libpng; false when it failed,
// which `png`'s pass tells. libpng's errors jump back here.
bool write_chunk(png_structp png, const char* type, const std::uint8_t* bytes, std::size_t length) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_write_chunk(png, reinterpret_cast<png_const_bytep>(type), bytes, length);
  return true;
}

// Starts the file: the signature and the chunks before the data.
bool write_start(png_structp png, png_infop info, Pass& pass) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_set_write_fn(png, &pass, write_bytes, flush_nothing);
  set_header(png, info, pass);
  png_write_info(png, info);
  pass.row_bytes = png_get_rowbytes(png, info);
  return true;
}

// The data chunks of the file, piece by piece.
class DataChunks {
 public:
  DataChunks(png_structp png, std::uint8_t* buffer) : png_(png), buffer_(buffer) {}

  bool put(const std::uint8_t* bytes, std::size_t length) {
    while (length > 0) {
      const std::size_t taken = std::min(length, piece_bytes - used_);
      std::memcpy(buffer_ + used_, bytes, taken);
      used_ += taken;
      bytes += taken;
      length -= taken;
      if (used_ == piece_bytes && !flush()) return false;
    }
    return true;
  }
  bool flush() {
    const std::size_t length = used_;
    used_ = 0;
    return length == 0 || write_chunk(png_, "IDAT", buffer_, length);
  }

 private:
  png_structp png_;
  std::uint8_t* buffer_;
  std::size_t used_ = 0;
};

struct PngWriter {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngWriter() { png_destroy_write_struct(&png, &info); }
};

// Writes the whole file of `pass` (its settings chosen) to its output.
// Returns false when the sink refused or the progress asked to stop; throws
// as run() does.
bool write_strips(Pass& pass, double whole_bytes, const ImageTarget& target) {
  PngWriter writer;
  writer.png = png_create_write_struct_2(PNG_LIBPNG_VER_STRING, &pass, on_error, on_warning, &pass, allocate, release);
  if (writer.png == nullptr) throw std::bad_alloc();
  writer.info = png_create_info_struct(writer.png);
  if (writer.info == nullptr) throw std::bad_alloc();
  const auto fail = [&]() -> bool {
    if (pass.output->thrown()) std::rethrow_exception(pass.output->thrown());
    if (pass.refused) return false;
    if (pass.out_of_memory) throw std::bad_alloc();
    throw Failure(target.operation, target.path, reason::Encoder{pass.message});
  };
  if (!write_start(writer.png, writer.info, pass)) return fail();

  Plan plan;
  plan.height = pass.rows;
  plan.line_bytes = pass.row_bytes + 1;
  const std::size_t all_bytes = plan.line_bytes * static_cast<std::size_t>(plan.height);
  const auto by_size = static_cast<int>(std::max<std::size_t>(1, all_bytes / strip_bytes));
  const auto by_deflated = static_cast<int>(std::max(1.0, whole_bytes / strip_deflated_bytes));
  int wanted = pass.settings.level == 0 ? by_size : std::min(by_size, by_deflated);
  if (pass.settings.at_once) {
    // With no dictionary, each strip starts knowing nothing of the rows
    // before it: as few as share out over the cores, each as long as it may be.
    const auto longest = static_cast<int>((all_bytes + at_once_strip_bytes - 1) / at_once_strip_bytes);
    const auto cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    wanted = std::max(longest, std::min(wanted, at_once_strips_per_core * cores));
  }
  plan.strip_rows = (plan.height + wanted - 1) / wanted;
  plan.strips = (plan.height + plan.strip_rows - 1) / plan.strip_rows;
  plan.piece_rows = static_cast<int>(std::max<std::size_t>(1, report_bytes / plan.line_bytes));
  if (pass.settings.at_once) {
    plan.chunk_rows = plan.strip_rows;
  } else {
    plan.dictionary_rows = static_cast<int>((window_bytes + plan.line_bytes - 1) / plan.line_bytes);
    plan.chunk_rows = plan.piece_rows * std::max(1, static_cast<int>(strip_bytes / plan.line_bytes) / plan.piece_rows);
  }

  if (!may_allocate(sizeof(Strip) * static_cast<std::size_t>(plan.strips))) throw std::bad_alloc();
  const auto strips = std::make_unique<Strip[]>(static_cast<std::size_t>(plan.strips));
  const auto chunk_buffer = std::make_unique<std::uint8_t[]>(piece_bytes);
  DataChunks chunks(writer.png, chunk_buffer.get());
  const int level = pass.settings.level;
  const int level_flags = pass.settings.strategy >= Z_HUFFMAN_ONLY || level < 2 ? 0
                          : level < 6                                           ? 1
                          : level == 6                                          ? 2
                                                                                : 3;
  // The zlib header: deflate with a 32 KiB window, and the level.
  unsigned header = (0x78u << 8) | static_cast<unsigned>(level_flags) << 6;
  header += 31 - header % 31;
  const std::uint8_t header_bytes[] = {static_cast<std::uint8_t>(header >> 8), static_cast<std::uint8_t>(header)};

  Crew crew;
  const int threads = std::min<int>(plan.strips, static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
  crew.ahead = strips_ahead_per_thread * threads;
  bool stopped = false;
  // The pieces are told in order, each once: strip by strip, and within a
  // strip piece by piece, by this thread only.
  int told_strip = 0;
  int told_piece = 0;
  const auto tell_progress = [&] {
    while (!stopped && told_strip < plan.strips) {
      if (told_piece >= strips[told_strip].pieces.load(std::memory_order_acquire)) return;
      const int rows = std::min(plan.end(told_strip), plan.first(told_strip) + (told_piece + 1) * plan.piece_rows);
      if (!rows_made(target, rows, plan.height)) {
        stopped = true;
        crew.halt();
        return;
      }
      if (++told_piece == plan.pieces(told_strip)) {
        ++told_strip;
        told_piece = 0;
      }
    }
  };
  // Threads beyond this one; where the system gives none, this one makes
  // every strip.
  for (int t = 1; t < threads; ++t) {
    try {
      crew.threads.emplace_back([&pass, &plan, &crew, &strips] {
        Workspace space;
        for (;;) {
          const int k = crew.take(plan.strips, true);
          if (k < 0) return;
          make_strip(pass, plan, k, strips[k], space, crew, [] {});
        }
      });
    } catch (const std::system_error&) {
      break;
    }
  }
  Workspace space;
  bool written = chunks.put(header_bytes, sizeof header_bytes);
  uLong adler = 1;
  while (written && !stopped) {
    std::uint64_t news = 0;
    {
      const std::lock_guard lock(crew.mutex);
      news = crew.news;
    }
    tell_progress();
    // A stop, or a strip that failed: the strips still being made end
    // part-way, and none is written.
    if (stopped || crew.stop || crew.written == plan.strips) break;
    Strip& strip = strips[crew.written];
    if (strip.done.load(std::memory_order_acquire)) {
      if (strip.failed) break;
      written = chunks.put(strip.deflated.data(), strip.deflated_bytes);
      adler = adler32_combine(adler, strip.adler, static_cast<z_off_t>(strip.filtered_bytes));
      {
        const std::lock_guard lock(crew.mutex);
        crew.spare.push_back(std::move(strip.deflated));
        ++crew.written;
      }
      crew.changed.notify_all();
      continue;
    }
    const int k = crew.take(plan.strips, false);
    if (k >= 0) {
      make_strip(pass, plan, k, strips[k], space, crew, tell_progress);
      continue;
    }
    std::unique_lock lock(crew.mutex);
    crew.changed.wait(lock, [&] { return crew.news != news; });
  }
  crew.finish();
  const bool whole = written && !stopped && crew.written == plan.strips;
  if (whole) {
    const std::uint8_t check[] = {static_cast<std::uint8_t>(adler >> 24), static_cast<std::uint8_t>(adler >> 16),
                                  static_cast<std::uint8_t>(adler >> 8), static_cast<std::uint8_t>(adler)};
    if (chunks.put(check, sizeof check) && chunks.flush() && write_chunk(writer.png, "IEND", nullptr, 0)) return true;
    return fail();
  }
  if (!written) return fail();
  if (stopped) return false;
  for (int k = 0; k < plan.strips; ++k) {
    const Strip& strip = strips[k];
    if (!strip.failed) continue;
    if (strip.out_of_memory) throw std::bad_alloc();
    throw Failure(target.operation, target.path, reason::Encoder{strip.message});
  }
  return false;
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
  double whole_bytes = 0;
  pass.settings = settings_for(pass, target, whole_bytes);
  pass.output = &output;
  pass.rows = document.art_height();
  pass.target = &target;
  if (!write_strips(pass, whole_bytes, target)) return false;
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
