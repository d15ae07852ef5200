#include "files/deflate_join.hpp"

#include <cstdlib>
#include <initializer_list>

#include "files/allocation.hpp"

namespace tesselka {

voidpf zlib_allocate(voidpf flag, uInt items, uInt size) {
  const std::size_t bytes = std::size_t{items} * size;
  void* memory = may_allocate(bytes) ? std::malloc(bytes) : nullptr;
  if (memory == nullptr) *static_cast<bool*>(flag) = true;
  return memory;
}

void zlib_release(voidpf, voidpf memory) { std::free(memory); }

Opened leave_open(std::uint8_t* stream, std::size_t& bytes, std::uint8_t* inflated, std::size_t inflated_bytes) {
  bool out_of_memory = false;
  z_stream zlib{};
  zlib.zalloc = zlib_allocate;
  zlib.zfree = zlib_release;
  zlib.opaque = &out_of_memory;
  if (inflateInit2(&zlib, -MAX_WBITS) != Z_OK) return out_of_memory ? Opened::out_of_memory : Opened::not_whole;
  zlib.next_in = stream;
  zlib.avail_in = static_cast<uInt>(bytes);
  // zlib takes no output buffer of no bytes as none at all.
  std::uint8_t nothing = 0;
  zlib.next_out = inflated_bytes != 0 ? inflated : &nothing;
  zlib.avail_out = static_cast<uInt>(inflated_bytes);
  // Bits count from the stream's first byte, each byte's from its lowest.
  std::size_t last_block_bit = 0;
  std::size_t end_bit = 0;
  int result = Z_OK;
  while (result == Z_OK) {
    result = inflate(&zlib, Z_BLOCK);
    // Bit 128: zlib stopped at the end of a block, bit 64 the last one; the
    // low three bits are those of the last byte it took that it has not
    // read, where the next block's header starts.
    if (result == Z_OK && (zlib.data_type & 128) != 0) {
      const std::size_t bit = std::size_t{zlib.total_in} * 8 - static_cast<std::size_t>(zlib.data_type & 7);
      ((zlib.data_type & 64) != 0 ? end_bit : last_block_bit) = bit;
    }
  }
  const bool whole = result == Z_STREAM_END && zlib.total_in == bytes && zlib.total_out == inflated_bytes &&
                     (end_bit + 7) / 8 == bytes;
  inflateEnd(&zlib);
  if (out_of_memory) return Opened::out_of_memory;
  // The first bit of a block's header marks the last block.
  const auto last_mark = static_cast<std::uint8_t>(1u << (last_block_bit % 8));
  if (!whole || (stream[last_block_bit / 8] & last_mark) == 0) return Opened::not_whole;
  stream[last_block_bit / 8] &= static_cast<std::uint8_t>(~last_mark);
  const auto unused_bits = static_cast<unsigned>(bytes * 8 - end_bit);
  // The empty stored block: its three header bits (not the last, stored)
  // all zeros, in the bits left over in the last byte, set to zeros here,
  // and in a byte more where fewer than three are left; then, from the
  // next byte boundary, its length 0 and the length's complement.
  stream[bytes - 1] &= static_cast<std::uint8_t>((1u << (8 - unused_bits)) - 1);
  if (unused_bits < 3) stream[bytes++] = 0;
  for (const std::uint8_t byte : {0x00, 0x00, 0xff, 0xff}) stream[bytes++] = byte;
  return Opened::done;
}

}  // namespace tesselka
