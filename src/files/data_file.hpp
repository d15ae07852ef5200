#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <QString>

#include "picture/document.hpp"

namespace tesselka {

// A data file holds a Document: the cells, which give the size, and the
// background colour. The drawing colour, the zoom and the tool are not stored.

// The file's text: one line of ASCII, `[width, height, [[cell, ...], ...],
// "bg"]`, a comma and a space between elements, no space inside brackets and
// no line break at the end. An empty cell is 0; a painted one and the
// background are their colour texts exactly as stored.
std::string data_file_text(const Document& document);

// Reads a data file's bytes; `file_name` only names the file in messages.
// Everything is checked before anything is returned: the text must be UTF-8
// JSON holding an array of exactly four elements, width and height whole
// numbers from 1 to 65535, exactly height rows of exactly width cells, each
// the integer 0 or a colour text, and a colour text for the background.
// Throws Failure naming the file and the first fault found.
Document read_data_file(std::string_view file_name, std::string_view bytes);

// How many readable bytes read_padded_data_file needs after the text.
inline constexpr std::size_t data_file_padding = 64;

// The same, reading `bytes` in place instead of copying them first: the
// data_file_padding bytes after the text must be readable.
Document read_padded_data_file(std::string_view file_name, std::string_view bytes);

// Reads and checks the file at `path`; throws Failure as read_data_file does,
// or when the file cannot be read.
Document load_data_file(const QString& path);

// Writes the picture to `path` as data_file_text() gives it. The old file, if
// any, stays whole until the new one is complete; a failure leaves it as it
// was and throws Failure.
void save_data_file(const QString& path, const Document& document);

}  // namespace tesselka
