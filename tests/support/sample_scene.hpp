#pragma once

#include <array>
#include <string_view>

#include "picture/document.hpp"

namespace tesselka::testing {

// The picture of the README's screenshot, 32 x 32: a house, a tree, a cloud
// and the sun; '.' is an empty cell, which shows the background colour (the
// sky).
// clang-format off: one text a row, so the picture shows as it is.
inline constexpr std::array<std::string_view, 32> scene_rows{
    "................................", "........................OOOO....", "...WWW.................OYYYYO...",
    "..WWWWWW..............OYYYYYYO..", ".WWWWWWWW.............OYYYYYYO..", "..WWWWWW..............OYYYYYYO..",
    ".......................OYYYYO...", "........................OOOO....", "............WWWW................",
    "..........WWWWWWWW..............", "...........WWWWWW...............", "................................",
    "........RR.............LLL......", ".......RRRR...........LLLLL.....", "......RRRRRR.........LLLLLLL....",
    ".....RRRRRRRR.......LLLLLLLLL...", "....RRRRRRRRRR......LLLLLLLLL...", "...rrrrrrrrrrrr.....LLLLLLLLL...",
    "....HHHHHHHHHH.......LLLLLLL....", "....HBBHHHHBBH........LLLLL.....", "....HBBHHHHBBH..........T.......",
    "....HHHHDDHHHH..........T.......", "....HHHHDDHHHH..........T.......", "GGGGHHHHDDHHHHGGGGGGGGGGTGGGGGGG",
    "GGGGGGGGSSGGGGGGGGGGGGGGGGGGGGGG", "GGGGGGGSSGGGGGgGGGGGGGGGGGGgGGGG", "GGGGGGSSGGGGGGGGGGGGGgGGGGGGGGGG",
    "GGGGGSSGGGGgGGGGGGGGGGGGGGGGGGGG", "GGGGSSGGGGGGGGGGGGGgGGGGGGGGGGgG", "gGGSSGGGGGGGGGGgGGGGGGGGGGGGGGGG",
    "gggSSggggggggggggggggggggggggggg", "gggggggggggggggggggggggggggggggg",
};
// clang-format on

// The colour text of a key of scene_rows; nullptr for an empty cell.
inline const char* scene_colour(char key) {
  switch (key) {
    case 'W': return "#FFFFFF";
    case 'Y': return "#FFD93D";
    case 'O': return "#FFB02E";
    case 'G': return "#5DBB63";
    case 'g': return "#3A8F47";
    case 'L': return "#2F7D32";
    case 'T': return "#8B5A2B";
    case 'R': return "#D7263D";
    case 'r': return "#A01D2E";
    case 'H': return "#F4E1C1";
    case 'D': return "#6B3E26";
    case 'B': return "#4FA3E0";
    case 'S': return "#C9B79C";
    default: return nullptr;
  }
}

inline constexpr std::string_view scene_background = "#9BD4F5";

// The scene with each of its cells `scale` x `scale` cells, repeated `times`
// x `times`.
inline Document scene_picture(int scale = 1, int times = 1) {
  const int side = static_cast<int>(scene_rows.size()) * scale * times;
  Document document{ArtData(side, side), ColorText::parse(scene_background).value()};
  for (int row = 0; row < side; ++row) {
    for (int column = 0; column < side; ++column) {
      const char key =
          scene_rows[static_cast<std::size_t>(row / scale % 32)][static_cast<std::size_t>(column / scale % 32)];
      if (const char* text = scene_colour(key)) document.art_data.set({column, row}, ColorText::parse(text).value());
    }
  }
  return document;
}

}  // namespace tesselka::testing
