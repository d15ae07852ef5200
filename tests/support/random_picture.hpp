#pragma once

#include <cstdlib>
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

// Sprites of 32 x 32 cells over the whole of `art_data`, 32 a row on a
// picture 1024 wide, on the background: each a disc or a square of its own
// size and place, outlined one cell wide in black, filled with three colours
// of its own (a highlight above left, a shade below right, their borders
// ragged): on 1024 x 1024, 3,072 colours, the outline and the background.
inline void draw_sprites(ArtData& art_data, std::mt19937& random) {
  constexpr int sprite_side = 32;
  const ColorText outline = color("#000000");
  for (int sprite_row = 0; sprite_row < art_data.height() / sprite_side; ++sprite_row) {
    for (int sprite_column = 0; sprite_column < art_data.width() / sprite_side; ++sprite_column) {
      const int radius = 8 + static_cast<int>(random() % 6);
      const int centre_row = sprite_row * sprite_side + 15 + static_cast<int>(random() % 3) - 1;
      const int centre_column = sprite_column * sprite_side + 15 + static_cast<int>(random() % 3) - 1;
      const bool disc = random() % 2 == 0;
      const ColorText fills[] = {ColorText::from_rgb(random() & 0xffffff), ColorText::from_rgb(random() & 0xffffff),
                                 ColorText::from_rgb(random() & 0xffffff)};
      const auto inside = [&](int dr, int dc) {
        return disc ? dr * dr + dc * dc <= radius * radius : std::abs(dr) <= radius && std::abs(dc) <= radius;
      };
      for (int dr = -radius - 1; dr <= radius + 1; ++dr) {
        for (int dc = -radius - 1; dc <= radius + 1; ++dc) {
          if (!inside(dr, dc)) continue;
          const bool edge = !inside(dr - 1, dc) || !inside(dr + 1, dc) || !inside(dr, dc - 1) || !inside(dr, dc + 1);
          // Shading with a ragged edge, as drawn by hand.
          const int slope = dr + dc + static_cast<int>(random() % 7) - 3;
          const int shade = slope < -radius / 2 ? 0 : slope > radius / 2 ? 2 : 1;
          art_data.set({centre_column + dc, centre_row + dr}, edge ? outline : fills[shade]);
        }
      }
    }
  }
}

}  // namespace tesselka::testing
