#include "files/jpeg_writer.hpp"

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>

#include <jerror.h>
#include <jpeglib.h>

namespace tesselka {

namespace {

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

// Where the encoder puts its bytes: a buffer grown with realloc, owned by the
// caller of encode(), which frees `data` whatever the outcome.
struct Destination {
  jpeg_destination_mgr base;
  unsigned char* data;
  std::size_t capacity;
};

void start_output(j_compress_ptr info) {
  auto* out = reinterpret_cast<Destination*>(info->dest);
  out->base.next_output_byte = out->data;
  out->base.free_in_buffer = out->capacity;
}

// Called when the buffer is full: doubles it.
boolean grow_output(j_compress_ptr info) {
  auto* out = reinterpret_cast<Destination*>(info->dest);
  const std::size_t used = out->capacity;
  void* grown = std::realloc(out->data, used * 2);
  if (grown == nullptr) ERREXIT1(info, JERR_OUT_OF_MEMORY, 0);
  out->data = static_cast<unsigned char*>(grown);
  out->capacity = used * 2;
  out->base.next_output_byte = out->data + used;
  out->base.free_in_buffer = out->capacity - used;
  return TRUE;
}

void finish_output(j_compress_ptr) {}

// Encodes into `out`, whose buffer must have been allocated with malloc.
// Returns false with `errors.message` and `errors.base.msg_code` set on
// failure.
bool encode(const QImage& image, int quality, ErrorManager& errors, Destination& out) {
  jpeg_compress_struct info{};
  info.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = jump_back;
  if (setjmp(errors.jump) != 0) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  out.base.init_destination = start_output;
  out.base.empty_output_buffer = grow_output;
  out.base.term_destination = finish_output;
  info.dest = &out.base;
  info.image_width = static_cast<JDIMENSION>(image.width());
  info.image_height = static_cast<JDIMENSION>(image.height());
  // RGB32 pixels lie in memory as B, G, R, unused on a little-endian machine
  // and as unused, R, G, B on a big-endian one.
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
  while (info.next_scanline < info.image_height) {
    // libjpeg only reads the rows it is given.
    auto* row = const_cast<JSAMPROW>(image.constScanLine(static_cast<int>(info.next_scanline)));
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

}  // namespace

bool write_jpeg(const QImage& image, int quality, QByteArray& out, QString& error) {
  const QImage rgb32 = image.format() == QImage::Format_RGB32 ? image : image.convertToFormat(QImage::Format_RGB32);
  ErrorManager errors{};
  Destination destination{};
  destination.capacity = 64 * 1024;
  destination.data = static_cast<unsigned char*>(std::malloc(destination.capacity));
  if (destination.data == nullptr) throw std::bad_alloc();
  const bool encoded = encode(rgb32, quality, errors, destination);
  if (encoded) {
    const std::size_t size = destination.capacity - destination.base.free_in_buffer;
    try {
      out = QByteArray(reinterpret_cast<const char*>(destination.data), static_cast<qsizetype>(size));
    } catch (...) {
      std::free(destination.data);
      throw;
    }
  }
  std::free(destination.data);
  // Memory the encoder could not have (its coefficient buffers, or room for
  // its output) is the same failure as for the other formats, not libjpeg's
  // own words.
  if (!encoded && errors.base.msg_code == JERR_OUT_OF_MEMORY) throw std::bad_alloc();
  if (!encoded) error = QString::fromLocal8Bit(errors.message);
  return encoded;
}

}  // namespace tesselka
