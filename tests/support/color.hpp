#pragma once

#include "picture/color_text.hpp"

namespace tesselka::testing {

// A colour text the test knows to be valid, such as "#ff0000".
inline ColorText color(const char* text) { return ColorText::parse(text).value(); }

}  // namespace tesselka::testing
