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

  // The colour text if `text` is one, otherwise nothing. Inline, and the six
  // digits are checked and decoded side by side in one 64-bit word with no
  // branch on their values: loading a file parses a million of them.
  static std::optional<ColorText> parse(std::string_view text) {
    if (text.size() != 7 || text[0] != '#') return std::nullopt;
    // Digit i in byte i (bits 8i to 8i + 7); spelled out so that the compiler
    // reads the six bytes with two loads.
    const auto byte = [&text](int i) { return std::uint64_t{static_cast<unsigned char>(text[1 + i])}; };
    const std::uint64_t x =
        byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24 | byte(4) << 32 | byte(5) << 40;
    constexpr std::uint64_t ones = 0x0000'0101'0101'0101;  // 0x01 in each digit's byte
    constexpr std::uint64_t highs = ones * 0x80;
    if (x & highs) return std::nullopt;  // no byte from 0x80 up is a digit
    // Every byte is now below 0x80, so adding 0x80 - k sets its high bit
    // exactly when it is k or more, without a carry into the next byte.
    const auto at_least = [](std::uint64_t bytes, unsigned k) { return (bytes + ones * (0x80 - k)) & highs; };
    const std::uint64_t folded = x | ones * 0x20;  // letters in lower case, digits unchanged
    const std::uint64_t digit = at_least(x, '0') & ~at_least(x, '9' + 1);
    const std::uint64_t letter = at_least(folded, 'a') & ~at_least(folded, 'f' + 1);
    if ((digit | letter) != highs) return std::nullopt;
    // Values: the low nibble, plus 9 for a letter ('a' is 0x61, 'A' 0x41).
    const std::uint64_t values = (x & ones * 0x0f) + (letter >> 7) * 9;
    // Upper case: a letter whose bit 5 is clear. Shifting by 2 brings bit 5
    // of each byte to that byte's bit 7.
    const std::uint64_t upper = letter & ~(x << 2);
    // Gathers bit 8i of (upper >> 7) to bit 56 + i; the other products fall
    // below bit 56 or beyond bit 63 at distinct places, so nothing carries.
    constexpr std::uint64_t gather = (1ull << 56) | (1ull << 49) | (1ull << 42) | (1ull << 35) | (1ull << 28) |
                                     (1ull << 21);
    const auto upper_bits = static_cast<std::uint32_t>((((upper >> 7) * gather) >> 56) & 0x3f);
    // Pairs of nibbles to bytes (digit 0 is the highest nibble), then the
    // three bytes to 0xRRGGBB.
    constexpr std::uint64_t low_of_pairs = 0x0000'000f'000f'000f;
    const std::uint64_t pairs = ((values & low_of_pairs) << 4) | ((values >> 8) & low_of_pairs);
    const auto rgb = static_cast<std::uint32_t>(((pairs & 0xff) << 16) | (((pairs >> 16) & 0xff) << 8) |
                                                ((pairs >> 32) & 0xff));
    return ColorText(marker_bit | (upper_bits << upper_shift) | rgb);
  }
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
