#include "files/jpeg_writer.hpp"

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>

#include <QSysInfo>

#include <jerror.h>
#include <jpeglib.h>

#include "files/allocation.hpp"

namespace tesselka {

namespace {

constexpr int quality = 100;
// The pieces handed to the sink.
constexpr std::size_t piece_bytes = 64 * 1024;

// libjpeg reports a fatal error by calling error_exit, which must not return:
// it jumps back to encode(), whose frame holds nothing with a destructor.
struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void jump_back(j_common_ptr info) {
  auto* errors = reinterpret_cast<ErrorManager*>(info->err);
  (*info->err->format_message)(info, errors->message);
  std::longjmp(errors->jump, 1);
}

// Where the encoder puts its bytes: a buffer of `piece_bytes`, owned by the
// caller of encode(), handed to the sink whenever it is full and at the end.
// The sink is called from inside libjpeg, which an exception must not cross:
// what it throws is kept for after.
struct Destination {
  jpeg_destination_mgr base;
  JOCTET* buffer;
  const ImageSink* sink;
  bool refused;
  std::exception_ptr* thrown;
  const ImageTarget* target;
};

bool hand_on(Destination& out, std::size_t length) noexcept {
  try {
    out.refused = !(*out.sink)(std::string_view(reinterpret_cast<const char*>(out.buffer), length));
  } catch (...) {
    *out.thrown = std::current_exception();
    out.refused = true;
  }
  return !out.refused;
}

void start_output(j_compress_ptr info) {
  auto* out = reinterpret_cast<Destination*>(info->dest);
  out->base.next_output_byte = out->buffer;
  out->base.free_in_buffer = piece_bytes;
}

// Called when the buffer is full, whatever free_in_buffer says.
boolean pass_on_output(j_compress_ptr info) {
  auto* out = reinterpret_cast<Destination*>(info->dest);
  if (!hand_on(*out, piece_bytes)) ERREXIT(info, JERR_FILE_WRITE);
  start_output(info);
  return TRUE;
}

void finish_output(j_compress_ptr info) {
  auto* out = reinterpret_cast<Destination*>(info->dest);
  if (!hand_on(*out, piece_bytes - out->base.free_in_buffer)) ERREXIT(info, JERR_FILE_WRITE);
}

// libjpeg's own passes over the picture's coefficients at its end (the
// optimised tables' counts, then the output) take about a second on the
// largest picture with no row of ours in between. libjpeg reports its
// progress through them: each report checks whether the work is to stop,
// which then ends the encoder at once, and every few tell the progress that
// the work goes on.
struct ProgressWatch {
  jpeg_progress_mgr base;
  Destination* out;
  int height;
};

void watch_progress(j_common_ptr info) {
  constexpr long report_every = 32;
  auto* watch = reinterpret_cast<ProgressWatch*>(info->progress);
  const Progress* progress = watch->out->target->progress;
  if (progress == nullptr) return;
  // The first pass takes the rows handed in, which report themselves.
  const bool report = watch->base.completed_passes > 0 && watch->base.pass_counter % report_every == 0;
  const bool go_on =
      report ? rows_made(*watch->out->target, watch->height, watch->height) : !progress->stop_requested();
  if (!go_on) {
    watch->out->refused = true;
    ERREXIT(info, JERR_FILE_WRITE);
  }
}

// One row of the picture as libjpeg reads it: each pixel 0x00RRGGBB, which
// lies in memory as B, G, R, unused on a little-endian machine and as
// unused, R, G, B on a big-endian one.
void make_row(const Document& document, int r, std::uint32_t* pixels) {
  const Cell* cells = document.art_data.row(r);
  const ColorText background = document.bg_color;
  for (int c = 0; c < document.art_width(); ++c) pixels[c] = display_rgb(cells[c], background);
}

// Encodes `document` into `out`, a row at a time through `row`. Returns
// false with `errors.message` and `errors.base.msg_code` set on failure.
bool encode(const Document& document, std::uint32_t* row, ErrorManager& errors, Destination& out) {
  jpeg_compress_struct info{};
  info.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = jump_back;
  if (setjmp(errors.jump) != 0) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  ProgressWatch watch{};
  watch.base.progress_monitor = watch_progress;
  watch.out = &out;
  watch.height = document.art_height();
  info.progress = &watch.base;
  out.base.init_destination = start_output;
  out.base.empty_output_buffer = pass_on_output;
  out.base.term_destination = finish_output;
  info.dest = &out.base;
  info.image_width = static_cast<JDIMENSION>(document.art_width());
  info.image_height = static_cast<JDIMENSION>(document.art_height());
  info.input_components = 4;
  info.in_color_space = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? JCS_EXT_BGRX : JCS_EXT_XRGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  for (int i = 0; i < info.num_components; ++i) {
    info.comp_info[i].h_samp_factor = 1;
    info.comp_info[i].v_samp_factor = 1;
  }
  info.optimize_coding = TRUE;
  jpeg_start_compress(&info, TRUE);
  auto* samples = reinterpret_cast<JSAMPROW>(row);
  while (info.next_scanline < info.image_height) {
    // The rows go into the coefficients, which are written only at the end.
    if (!rows_made(*out.target, static_cast<int>(info.next_scanline), document.art_height())) {
      jpeg_destroy_compress(&info);
      out.refused = true;
      return false;
    }
    make_row(document, static_cast<int>(info.next_scanline), row);
    jpeg_write_scanlines(&info, &samples, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

}  // namespace

bool write_jpeg(const Document& document, const ImageTarget& target, const ImageSink& sink) {
  const auto row_bytes = static_cast<std::size_t>(document.art_width()) * sizeof(std::uint32_t);
  std::unique_ptr<std::uint32_t[]> row;
  std::unique_ptr<JOCTET[]> buffer;
  if (may_allocate(row_bytes) && may_allocate(piece_bytes)) {
    row.reset(new (std::nothrow) std::uint32_t[static_cast<std::size_t>(document.art_width())]);
    buffer.reset(new (std::nothrow) JOCTET[piece_bytes]);
  }
  if (!row || !buffer) throw not_enough_memory(document, target);
  std::exception_ptr thrown;
  ErrorManager errors{};
  Destination destination{};
  destination.buffer = buffer.get();
  destination.sink = &sink;
  destination.thrown = &thrown;
  destination.target = &target;
  if (encode(document, row.get(), errors, destination)) return true;
  if (thrown) {
    try {
      std::rethrow_exception(thrown);
    } catch (const std::bad_alloc&) {
      throw not_enough_memory(document, target);
    }
  }
  if (destination.refused) return false;
  // Memory the encoder could not have (its coefficient buffers) is the same
  // failure as for the other formats, not libjpeg's own words.
  if (errors.base.msg_code == JERR_OUT_OF_MEMORY) throw not_enough_memory(document, target);
  throw Failure(target.operation, target.path, reason::Encoder{errors.message});
}

}  // namespace tesselka
