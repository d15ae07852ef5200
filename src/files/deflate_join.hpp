#pragma once

#include <cstddef>
#include <cstdint>

#include <zlib.h>

namespace tesselka {

// zlib's memory, asked for as the rest is (see may_allocate): `flag` points
// at a bool, set when none is had.
voidpf zlib_allocate(voidpf flag, uInt items, uInt size);
void zlib_release(voidpf, voidpf memory);

// What leave_open may add to a stream: a byte for the rest of a block
// header, and a stored block's length and its complement.
constexpr std::size_t open_end_bytes = 5;

enum class Opened { done, not_whole, out_of_memory };

// Makes the whole raw deflate stream `stream`, `bytes` long, the start of a
// longer one, so that another stream's blocks can follow it: its last block
// is no longer marked the last, and an empty stored block after it (what
// zlib's sync flush leaves) ends it on a byte boundary. `stream` has room
// for `open_end_bytes` more, and `bytes` grows by what is added.
//
// Where the last block starts shows only by reading every block before it:
// zlib reads the stream, into `inflated`, which has room for exactly the
// `inflated_bytes` it holds and is written over. not_whole when the stream
// is not one whole raw deflate stream of that many bytes, which is then left
// as it was.
Opened leave_open(std::uint8_t* stream, std::size_t& bytes, std::uint8_t* inflated, std::size_t inflated_bytes);

}  // namespace tesselka
