#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tesselka {

// The zlib stream (deflate inside, RFC 1950) of `size` bytes of PNG
// scanlines, `stride` bytes a row, in the fewest bits this encoder can find:
// the matches at every position are found once (runs of one byte, copies of
// earlier rows that start inside a run, hash chains), then the cheapest path
// through them is taken, priced with the codes of a first path that takes
// the longest match each time.
//
// Made for pictures whose rows compress well, pixel art in cells larger than
// a pixel above all: on those it is smaller than libdeflate's slowest level
// in a tenth of its time, though two to three times as slow as its level 9.
// On noise it is slow; leave noise to libdeflate. `size` is below 2 GB.
//
// The stream is inflated again before it is returned; should it not give
// back every byte, the result is empty and the caller compresses the bytes
// some other way. Throws std::bad_alloc when memory runs out.
std::vector<std::uint8_t> deflate_scanlines(const std::uint8_t* data, std::size_t size, std::size_t stride);

}  // namespace tesselka
