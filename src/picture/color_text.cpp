#include "picture/color_text.hpp"

namespace tesselka {

namespace {

constexpr int digit_count = 6;
constexpr char lower_digits[] = "0123456789abcdef";
constexpr char upper_digits[] = "0123456789ABCDEF";

}  // namespace

ColorText ColorText::from_rgb(std::uint32_t rgb) { return ColorText(marker_bit | (rgb & rgb_mask)); }

void ColorText::write_to(char* out) const {
  out[0] = '#';
  const std::uint32_t rgb = bits_ & rgb_mask;
  for (int i = 0; i < digit_count; ++i) {
    const unsigned value = (rgb >> (4 * (digit_count - 1 - i))) & 0xf;
    const bool upper = (bits_ >> (upper_shift + i)) & 1u;
    out[1 + i] = upper ? upper_digits[value] : lower_digits[value];
  }
}

std::string ColorText::text() const {
  std::string out(1 + digit_count, '\0');
  write_to(out.data());
  return out;
}

}  // namespace tesselka
