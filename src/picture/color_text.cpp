#include "picture/color_text.hpp"

namespace tesselka {

namespace {

constexpr int digit_count = 6;
constexpr char lower_digits[] = "0123456789abcdef";
constexpr char upper_digits[] = "0123456789ABCDEF";

// Value of a hex digit and whether it is an upper-case letter, or -1.
int hex_value(char c, bool& upper) {
  upper = false;
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') {
    upper = true;
    return c - 'A' + 10;
  }
  return -1;
}

}  // namespace

std::optional<ColorText> ColorText::parse(std::string_view text) {
  if (text.size() != 1 + digit_count || text[0] != '#') return std::nullopt;
  std::uint32_t rgb = 0;
  std::uint32_t upper_bits = 0;
  for (int i = 0; i < digit_count; ++i) {
    bool upper = false;
    const int value = hex_value(text[1 + i], upper);
    if (value < 0) return std::nullopt;
    rgb = (rgb << 4) | static_cast<std::uint32_t>(value);
    if (upper) upper_bits |= 1u << i;
  }
  return ColorText(marker_bit | (upper_bits << upper_shift) | rgb);
}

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
