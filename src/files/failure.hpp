#pragma once

#include <stdexcept>
#include <string>

namespace tesselka {

// The one failure the program reports to the user: a single line naming the
// file and the reason, such as "cannot load 'x.json': row 3 has 15 cells,
// expected 16".
class Failure : public std::runtime_error {
 public:
  explicit Failure(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace tesselka
