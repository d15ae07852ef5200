#pragma once

#include <string>
#include <string_view>

namespace tesselka {

// The name the checks give the reader; every refusal must start
// "cannot load '<data_file_check_name>': ".
inline constexpr std::string_view data_file_check_name = "input.json";

// What one input did to the data file reader.
struct InputCheck {
  bool accepted = false;
  // Empty when every property held, otherwise the first one broken.
  std::string fault;
};

// Reads `bytes` as a data file and checks what the reader promises:
//  - a refusal is a Failure whose message is one line starting
//    "cannot load '<name>': "; any other exception is a fault;
//  - reading in place from a padded copy gives the same result (the same
//    picture, or the same message);
//  - loading the bytes from a file (where text in the exact written form is
//    read without the parser) gives the same picture, or a refusal for the
//    same reason;
//  - an accepted picture, written with data_file_text(), gives a text in the
//    exact written form that reads back as the same picture, letter case of
//    every colour text included;
//  - an accepted text is valid JSON as a parser that checks the whole
//    document sees it (the reader itself walks the text lazily);
//  - bytes already in the exact written form are accepted and written back
//    byte for byte.
InputCheck check_data_file_input(std::string_view bytes);

// Whether `text` is in the exact written form: `[w, h, [[cell, ...], ...],
// "#rrggbb"]` with w and h from 1 to largest_data_file_side without leading
// zeros, exactly h rows of exactly w cells, each 0 or "#" and six hex digits
// in quotes, ", " between elements, nothing else anywhere. Knows nothing of
// the writer.
bool is_written_form(std::string_view text);

}  // namespace tesselka
