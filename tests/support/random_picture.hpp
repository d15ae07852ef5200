#pragma once

#include <random>
#include <string>

#include "picture/art_data.hpp"
#include "support/color.hpp"

namespace tesselka::testing {

// A picture whose cells are random colours, a third of them empty, with the
// hex letters of each colour text in random case.
inline ArtData random_picture(int width, int height, unsigned seed) {
  std::mt19937 random(seed);
  ArtData art_data(width, height);
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      if (random() % 3 == 0) continue;
      std::string text = ColorText::from_rgb(random() & 0xffffff).text();
      for (char& c : text) {
        if (c >= 'a' && c <= 'f' && random() % 2 == 0) c = static_cast<char>(c - 'a' + 'A');
      }
      art_data.set({column, row}, color(text.c_str()));
    }
  }
  return art_data;
}

// A picture whose every cell is a random colour, in lower case as the
// colour chooser gives it.
inline ArtData every_cell_random(int width, int height, unsigned seed) {
  std::mt19937 random(seed);
  ArtData art_data(width, height);
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      art_data.set({column, row}, ColorText::from_rgb(random() & 0xffffff));
    }
  }
  return art_data;
}

}  // namespace tesselka::testing
