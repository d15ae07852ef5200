#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "picture/document.hpp"

namespace tesselka {

// A picture of the kinds pixel art is made of, decided by `next`, which gives
// one number at a time (a seeded generator, or a fuzzer's bytes): 1 to 300
// colours, some cells left empty; blocks of 1 to 64 cells a side in one
// colour; any width and height up to a few hundred cells, odd ones included;
// each band of blocks new, the band above again, or the band above shifted
// sideways.
template <typename Next>
Document encoder_test_picture(Next&& next) {
  // Counts of up to 4, 16, 256 and 300 colours equally often: a uniform
  // count would hardly ever give the smaller bit depths, nor, with blocks as
  // large as 64 cells, more than 256 colours.
  const unsigned range = next() % 4;
  const unsigned most = range == 0 ? 300 : range == 1 ? 4 : range == 2 ? 16 : 256;
  const int colours = 1 + static_cast<int>(next() % most);
  const int width = 1 + static_cast<int>(next() % 400);
  const int height = 1 + static_cast<int>(next() % 300);
  // Half the blocks a few cells a side, where every pixel may differ from
  // the next, half up to 64.
  const auto block_side = [&next] {
    const unsigned largest = next() % 2 == 0 ? 4 : 64;
    return 1 + static_cast<int>(next() % largest);
  };
  const int block_width = block_side();
  const int block_height = block_side();
  const unsigned empty_in_16 = next() % 17;  // how many cells in 16 are left empty
  // Colour k, all different, spread over the whole cube; in upper case or
  // not, which must not make it another colour.
  const auto colour = [](unsigned k, bool upper) {
    std::string text = ColorText::from_rgb((k * 0x9e37'79b1u) & 0xff'ffff).text();
    if (upper) {
      for (char& c : text) c = static_cast<char>(c >= 'a' && c <= 'f' ? c - 'a' + 'A' : c);
    }
    return ColorText::parse(text).value();
  };
  const ColorText background = colour(next() % 1000, false);
  ArtData art_data(width, height);
  for (int top = 0; top < height; top += block_height) {
    // 0: new colours; 1: the band above again; 2: the band above shifted.
    const unsigned band = top == 0 ? 0 : next() % 3;
    const int shift = 1 + static_cast<int>(next() % 7);
    for (int left = 0; left < width; left += block_width) {
      const unsigned pick = next();
      for (int row = top; row < std::min(height, top + block_height); ++row) {
        for (int column = left; column < std::min(width, left + block_width); ++column) {
          if (band != 0) {
            const int from = band == 1 ? column : (column + width - shift % width) % width;
            const Cell above = art_data.at({from, top - 1});
            if (above.color()) art_data.set({column, row}, *above.color());
            continue;
          }
          if (pick % 16 < empty_in_16) continue;
          art_data.set({column, row}, colour(pick / 16 % static_cast<unsigned>(colours), (pick >> 15) % 2 != 0));
        }
      }
    }
  }
  return Document(std::move(art_data), background);
}

// The picture an input of the fuzzer stands for: its numbers are the
// input's bytes two at a time, and zeros once it runs out.
inline Document encoder_test_picture(std::string_view bytes) {
  std::size_t at = 0;
  return encoder_test_picture([&]() -> unsigned {
    unsigned value = 0;
    for (int i = 0; i < 2; ++i) value = value << 8 | (at < bytes.size() ? static_cast<std::uint8_t>(bytes[at++]) : 0u);
    return value;
  });
}

// Writes `document` as PNG and as BMP, reads each back with Qt's readers and
// checks every pixel against the cells (the cell's colour, or the
// background for an empty one), and that the PNG takes the smallest form
// that holds the picture's colours (a palette at 1, 2, 4 or 8 bits a pixel
// up to 256 colours, 8-bit RGB above); writes it as JPEG and checks that it
// reads back at the picture's size. Empty when every promise held, otherwise
// the first one broken.
std::string check_image_encoders(const Document& document);

}  // namespace tesselka
