#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <QString>

#include "files/progress.hpp"
#include "picture/document.hpp"

namespace tesselka {

// A data file holds a Document: the cells, which give the size, and the
// background colour. The drawing colour, the zoom and the tool are not stored.

// The largest width and the largest height a data file may give, in cells.
// Every command works on a picture this large within 2 GB of memory (its
// cells take 4 bytes each; load_memory_bench gives each command's peak).
inline constexpr int largest_data_file_side = 8192;

// The largest data file, in bytes: the written form of the largest picture
// with every cell painted, rounded up to whole megabytes. Files that lay the
// same picture out with more white space are refused as too large.
inline constexpr std::uint64_t largest_data_file_size = [] {
  constexpr std::uint64_t side = largest_data_file_side;
  // A painted cell is "#rrggbb" in quotes and ", " after it; a row adds its
  // brackets and ", "; the sizes, the outer brackets and the background add
  // less than 64 bytes.
  constexpr std::uint64_t written = side * side * 11 + side * 4 + 64;
  constexpr std::uint64_t megabyte = 1'000'000;
  return (written + megabyte - 1) / megabyte * megabyte;
}();

// The file's text: one line of ASCII, `[width, height, [[cell, ...], ...],
// "bg"]`, a comma and a space between elements, no space inside brackets and
// no line break at the end. An empty cell is 0; a painted one and the
// background are their colour texts exactly as stored. Throws std::bad_alloc
// when memory for the text cannot be had.
std::string data_file_text(const Document& document);

// Reads a data file's bytes; `file_name` only names the file in messages.
// Everything is checked before anything is returned: the text must be UTF-8
// JSON of at most largest_data_file_size bytes holding an array of exactly
// four elements, width and height whole numbers from 1 to
// largest_data_file_side, exactly height rows of exactly width cells, each
// the integer 0 or a colour text, and a colour text for the background.
// Throws Failure naming the file and the first fault found, NotEnoughMemory
// when the picture's cells cannot be had.
//
// Reading takes the parser's index of the text, 4 bytes for each value and
// separator, and the cells, 4 bytes each: for a valid file under twice its
// size, and never more than the largest valid file takes. The parser keeps
// its buffers for the next read only while they are small.
Document read_data_file(std::string_view file_name, std::string_view bytes);

// How many readable bytes read_padded_data_file needs after the text.
inline constexpr std::size_t data_file_padding = 64;

// The same, reading `bytes` in place instead of copying them first: the
// data_file_padding bytes after the text must be readable.
Document read_padded_data_file(std::string_view file_name, std::string_view bytes);

// Reads and checks the file at `path`; throws Failure as read_data_file does,
// or when the file cannot be read. Only a regular file is read: a pipe, a
// socket, a device or a folder is refused at once, and nothing blocks (see
// RegularFile). A file larger than largest_data_file_size is refused from its
// size alone, before anything is read.
//
// `progress`, if given, is told the bytes read and then the rows checked,
// and may stop the load, which then throws Stopped.
Document load_data_file(const QString& path, Progress* progress = nullptr);

// Writes the picture to `path` as data_file_text() gives it. The old file, if
// any, stays whole until the new one is complete; a failure leaves it as it
// was and throws Failure (NotEnoughMemory when the text cannot be had).
// The text is made and written a few rows at a time. `progress`, if given,
// is told the rows written and may stop the save, which then throws Stopped
// and leaves the old file as it was.
void save_data_file(const QString& path, const Document& document, Progress* progress = nullptr);

}  // namespace tesselka
