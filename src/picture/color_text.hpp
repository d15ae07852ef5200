#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tesselka {

// A colour text: "#" and exactly six hexadecimal digits (red, green, blue).
//
// Kept as one 32-bit value that reproduces the text exactly: the 24-bit RGB,
// one bit per hex digit that is a letter written in upper case, and a marker
// bit so that no colour packs to 0 (0 is an empty cell). Digits 0-9 have no
// case, so equal texts always pack to equal values.
class ColorText {
 public:
  // White, "#ffffff".
  constexpr ColorText() = default;

  // The colour text if `text` is one, otherwise nothing. Inline, and the
  // digits go two at a time through a table, with one test for all six:
  // loading a file parses a million of them.
  static std::optional<ColorText> parse(std::string_view text) {
    if (text.size() != 7 || text[0] != '#') return std::nullopt;
    const auto pair = [&text](int i) -> std::uint32_t {
      return hex_pairs[static_cast<unsigned char>(text[1 + i]) | static_cast<unsigned char>(text[2 + i]) << 8];
    };
    const std::uint32_t red = pair(0);
    const std::uint32_t green = pair(2);
    const std::uint32_t blue = pair(4);
    if ((red | green | blue) & hex_pair_fault) return std::nullopt;
    const std::uint32_t rgb = (red & 0xff) << 16 | (green & 0xff) << 8 | (blue & 0xff);
    const std::uint32_t upper_bits = (red >> 8 & 3) | (green >> 8 & 3) << 2 | (blue >> 8 & 3) << 4;
    return ColorText(marker_bit | (upper_bits << upper_shift) | rgb);
  }
  // Lower-case text of an RGB value (0xRRGGBB).
  static ColorText from_rgb(std::uint32_t rgb);

  // 0xRRGGBB.
  constexpr std::uint32_t rgb() const { return bits_ & rgb_mask; }
  std::string text() const;
  // Writes the 7 characters of text() to `out`.
  void write_to(char* out) const;

  friend constexpr bool operator==(ColorText, ColorText) = default;

 private:
  // A cell stores a colour text as these same bits.
  friend class Cell;

  static constexpr std::uint32_t rgb_mask = 0x00ff'ffff;
  static constexpr std::uint32_t marker_bit = 0x4000'0000;
  static constexpr int upper_shift = 24;  // bit 24 + i: digit i (0 = first) is upper case

  constexpr explicit ColorText(std::uint32_t bits) : bits_(bits) {}

  // Two characters as hex digits, indexed by first | second << 8: their value
  // (first digit high) in bits 0-7, upper-case letters in bit 8 (first) and
  // bit 9 (second), and hex_pair_fault when either is no hex digit.
  static constexpr std::uint32_t hex_pair_fault = 0x8000;
  static const std::array<std::uint16_t, 1 << 16> hex_pairs;

  std::uint32_t bits_ = marker_bit | 0xff'ffff;
};

}  // namespace tesselka
