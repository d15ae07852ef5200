/*
 * Builds the exact data file text for a picture, which journeys compare with a save or pass to the
 * file writer for loading.
 */
#include "e2e/journey.hpp"

#include <fstream>

namespace tesselka::e2e {

std::string data_file_text(int columns, int rows, const std::map<std::pair<int, int>, std::string>& painted,
                           const std::string& background) {
  std::string text = "[";
  text.append(std::to_string(columns)).append(", ").append(std::to_string(rows)).append(", [");
  for (int row = 0; row < rows; ++row) {
    text += row == 0 ? "[" : ", [";
    for (int column = 0; column < columns; ++column) {
      if (column > 0) text += ", ";
      // Keys are (column, row) though rows nest outermost: 2 x 1 with {1, 0} painted gives [[0,
      // "#3366cc"]].
      const auto cell = painted.find({column, row});
      if (cell == painted.end()) {
        text += "0";
      } else {
        text.append("\"").append(cell->second).append("\"");
      }
    }
    text += "]";
  }
  return text + "], \"" + background + "\"]";
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary);
  file << bytes;
  // Flushing here reports a failed open or write; the destructor would drop the error silently.
  if (!file.flush()) real_display::fail("cannot write " + path.string());
}

}  // namespace tesselka::e2e
