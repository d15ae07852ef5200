#include "picture/color_text.hpp"

namespace tesselka {

namespace {

constexpr int digit_count = 6;
constexpr char lower_digits[] = "0123456789abcdef";
constexpr char upper_digits[] = "0123456789ABCDEF";

// A hex digit's value and whether it is an upper-case letter; -1 for any
// other character.
constexpr int hex_value(int c, bool& upper) {
  upper = c >= 'A' && c <= 'F';
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (upper) return c - 'A' + 10;
  return -1;
}

// Every pair starts as a fault; only the 22 × 22 pairs of hex digits are then
// worked out, which keeps the work within clang's default limit on constant
// evaluation.
constexpr std::array<std::uint16_t, 1 << 16> make_hex_pairs(std::uint16_t fault) {
  std::array<std::uint16_t, 1 << 16> table{};
  table.fill(fault);
  constexpr std::string_view hex_digits = "0123456789abcdefABCDEF";
  for (const char first : hex_digits) {
    for (const char second : hex_digits) {
      bool first_upper = false;
      bool second_upper = false;
      const int high = hex_value(first, first_upper);
      const int low = hex_value(second, second_upper);
      table[static_cast<unsigned char>(first) | static_cast<unsigned char>(second) << 8] =
          static_cast<std::uint16_t>(high << 4 | low | first_upper << 8 | second_upper << 9);
    }
  }
  return table;
}

}  // namespace

constinit const std::array<std::uint16_t, 1 << 16> ColorText::hex_pairs = make_hex_pairs(hex_pair_fault);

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
