#pragma once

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
  static constexpr std::uint32_t rgb_mask = 0x00ff'ffff;
  static constexpr std::uint32_t marker_bit = 0x4000'0000;
  static constexpr int upper_shift = 24;  // bit 24 + i: digit i (0 = first) is upper case

  // White, "#ffffff".
  constexpr ColorText() = default;

  // The colour text if `text` is one, otherwise nothing.
  static std::optional<ColorText> parse(std::string_view text);
  // Lower-case text of an RGB value (0xRRGGBB).
  static ColorText from_rgb(std::uint32_t rgb);
  // Inverse of packed(); `bits` must come from packed().
  static constexpr ColorText from_packed(std::uint32_t bits) { return ColorText(bits); }

  constexpr std::uint32_t rgb() const { return bits_ & rgb_mask; }
  constexpr std::uint32_t packed() const { return bits_; }
  std::string text() const;
  // Writes the 7 characters of text() to `out`.
  void write_to(char* out) const;

  friend constexpr bool operator==(ColorText, ColorText) = default;

 private:
  constexpr explicit ColorText(std::uint32_t bits) : bits_(bits) {}

  std::uint32_t bits_ = marker_bit | 0xff'ffff;
};

}  // namespace tesselka
