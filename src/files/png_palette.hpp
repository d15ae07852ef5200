#pragma once

#include <array>
#include <cassert>
#include <cstdint>

namespace tesselka {

// Colour to palette index for up to 256 colours, in a table of fixed size
// whatever the picture: counting stops at the 257th colour.
//
// An open-addressing table sixteen times the largest palette: every lookup
// meets the colour or an empty slot, so it ends.
class PngPalette {
 public:
  static constexpr int max_colours = 256;

  PngPalette() { keys_.fill(empty_slot); }

  // The index of `rgb` (0xRRGGBB), added if new; -1 if it would be the
  // 257th colour.
  int index_of(std::uint32_t rgb) {
    std::uint32_t slot = first_slot(rgb);
    while (keys_[slot] != rgb) {
      if (keys_[slot] == empty_slot) {
        if (size_ == max_colours) return -1;
        keys_[slot] = rgb;
        indices_[slot] = static_cast<std::uint8_t>(size_);
        colours_[static_cast<std::size_t>(size_)] = rgb;
        return size_++;
      }
      slot = next_slot(slot);
    }
    return indices_[slot];
  }

  // The index of `rgb`, which the writer has added before; -1 (and an
  // assertion in a debug build) when it is not in the palette.
  int find(std::uint32_t rgb) const {
    for (std::uint32_t slot = first_slot(rgb);; slot = next_slot(slot)) {
      if (keys_[slot] == rgb) return indices_[slot];
      if (keys_[slot] == empty_slot) {
        assert(false && "a colour the palette never took");
        return -1;
      }
    }
  }

  int size() const { return size_; }
  std::uint32_t colour(int index) const { return colours_[static_cast<std::size_t>(index)]; }

  // The fewest bits a pixel that hold every index.
  int bit_depth() const { return size_ <= 2 ? 1 : size_ <= 4 ? 2 : size_ <= 16 ? 4 : 8; }

 private:
  static constexpr int slot_bits = 12;  // sixteen slots a colour: rarely a second probe
  static constexpr std::uint32_t slot_count = 1u << slot_bits;
  static constexpr std::uint32_t empty_slot = 0xffff'ffff;  // no 0xRRGGBB value
  // Never full, so a search always reaches an empty slot.
  static_assert(max_colours < static_cast<int>(slot_count));

  static std::uint32_t first_slot(std::uint32_t rgb) { return (rgb * 0x9e37'79b1u) >> (32 - slot_bits); }
  static std::uint32_t next_slot(std::uint32_t slot) { return (slot + 1) & (slot_count - 1); }

  std::array<std::uint32_t, slot_count> keys_{};
  std::array<std::uint8_t, slot_count> indices_{};
  std::array<std::uint32_t, max_colours> colours_{};
  int size_ = 0;
};

}  // namespace tesselka
