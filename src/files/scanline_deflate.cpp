#include "files/scanline_deflate.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <utility>

#include <libdeflate.h>

namespace tesselka {

namespace {

constexpr std::size_t window = 32768;
constexpr int min_match = 3;
constexpr int max_match = 258;
// How many earlier positions with the same first four bytes are tried. On
// the README's scene at 1024 x 1024 (cells 8 x 8): 2,832 bytes in 8 ms; 256
// make it 2,824 in 14 ms.
constexpr int chain_depth = 24;
// Inside a copy at least this long no new search is made: the copies found
// one byte before go on, one byte shorter.
constexpr int search_again_below = 32;
// When a match is longer than what is already covered by a cheaper one by
// this much, only some of its lengths are tried: the first few, the longest
// of each length code, the whole match and the ends of the row.
constexpr int every_length_up_to = 16;
constexpr int first_lengths = 8;

// Deflate's length and distance codes (RFC 1951, 3.2.5).
constexpr std::array<std::uint16_t, 29> length_base{3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> length_extra{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                    2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> distance_base{1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                                      33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                                      1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> distance_extra{0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                      6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr int literal_symbols = 286;  // 0-255 bytes, 256 end of block, 257-285 lengths
constexpr int distance_symbols = 30;
constexpr int end_of_block = 256;
constexpr int first_length_symbol = 257;

constexpr std::array<std::uint8_t, max_match + 1> length_codes = [] {
  std::array<std::uint8_t, max_match + 1> codes{};
  int code = 0;
  for (int length = min_match; length <= max_match; ++length) {
    while (code + 1 < 29 && length_base[static_cast<std::size_t>(code + 1)] <= length) ++code;
    codes[static_cast<std::size_t>(length)] = static_cast<std::uint8_t>(code);
  }
  return codes;
}();

int length_code(int length) { return length_codes[static_cast<std::size_t>(length)]; }

// Distances 1-4 have a code each; above, each doubling of the distance takes
// two codes, one for each half.
int distance_code(int distance) {
  const auto d = static_cast<unsigned>(distance - 1);
  if (d < 4) return static_cast<int>(d);
  const int log = std::bit_width(d) - 1;
  return 2 * log + static_cast<int>((d >> (log - 1)) & 1u);
}

// Walks the positions in order and tells how many bytes from each repeat
// the byte before it: the length of a copy from one byte back (a run).
class Runs {
 public:
  Runs(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::size_t at(std::size_t p) {
    if (p == 0 || data_[p] != data_[p - 1]) return 0;
    if (p >= end_) {
      end_ = p;
      while (end_ < size_ && data_[end_] == data_[p - 1]) ++end_;
    }
    return end_ - p;
  }

  // Where the run of the last position asked about ends.
  std::size_t end() const { return end_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t end_ = 0;
};

// A copy of `length` bytes from `distance` back at `position`, outside runs.
// `continues` marks the same copy as one byte before, one byte shorter (or
// both as long as a match can be): every end it reaches but the farthest was
// tried from there.
struct Match {
  std::uint32_t position;
  std::uint16_t distance;
  std::uint16_t length : 15;
  std::uint16_t continues : 1;
};

// A copy that starts inside a run and goes on past the run's end: a source
// `distance` back whose bytes from the run's end on match for `length`
// bytes and which has `run_before` bytes of the run's byte before it. From
// a position `r` bytes before the run's end it is valid when run_before >= r,
// and r + length bytes long.
struct RunMatch {
  std::uint16_t distance;
  std::uint16_t length;
  std::uint32_t run_before;
};

// The copies past one run's end: run_matches[first] .. [first + count].
struct RunEnd {
  std::uint32_t end;
  std::uint32_t first;
  std::uint32_t count;
};

// What the parse chooses from. Positions inside a run (at least three bytes
// equal to the byte before) have the run and the copies past its end; every
// other position has its own matches, by distance, each longer than the one
// before.
struct Matches {
  std::vector<Match> at_positions;
  std::vector<RunEnd> run_ends;  // by end
  std::vector<RunMatch> run_matches;
};

class MatchFinder {
 public:
  MatchFinder(const std::uint8_t* data, std::size_t size)
      : data_(data), size_(size), head_(std::size_t{1} << hash_bits, none), previous_(window, none) {}

  Matches find() {
    Matches found;
    Runs runs(data_, size_);
    std::size_t before_begin = 0;  // the matches of the position before
    for (std::size_t p = 0; p < size_; ++p) {
      const int limit = static_cast<int>(std::min<std::size_t>(max_match, size_ - p));
      const std::size_t run = runs.at(p);
      const std::size_t begin = found.at_positions.size();
      if (run >= static_cast<std::size_t>(min_match)) {
        if (found.run_ends.empty() || found.run_ends.back().end != runs.end()) add_run_end(found, runs.end(), run);
      } else {
        if (!continue_copies(found, p, before_begin, begin, limit)) search(found, p, limit);
        insert(p);
        mark_continuing(found, p, before_begin, begin);
      }
      before_begin = begin;
    }
    return found;
  }

 private:
  static constexpr int hash_bits = 16;
  static constexpr std::int32_t none = -1;

  std::uint32_t hash(std::size_t at) const {
    std::uint32_t four;
    std::memcpy(&four, data_ + at, sizeof four);
    return (four * 0x9e37'79b1u) >> (32 - hash_bits);
  }

  void insert(std::size_t at) {
    if (at + 4 > size_) return;
    const std::uint32_t key = hash(at);
    previous_[at & (window - 1)] = head_[key];
    head_[key] = static_cast<std::int32_t>(at);
  }

  int common_length(std::size_t at, std::size_t from, int limit) const {
    int length = 0;
    while (length + 8 <= limit) {
      std::uint64_t a;
      std::uint64_t b;
      std::memcpy(&a, data_ + at + static_cast<std::size_t>(length), sizeof a);
      std::memcpy(&b, data_ + from + static_cast<std::size_t>(length), sizeof b);
      if (a != b) return length + std::countr_zero(a ^ b) / 8;
      length += 8;
    }
    while (length < limit &&
           data_[at + static_cast<std::size_t>(length)] == data_[from + static_cast<std::size_t>(length)])
      ++length;
    return length;
  }

  // How many bytes equal to `byte` end just before `at`, counting up to
  // `most`.
  std::size_t same_before(std::size_t at, std::uint8_t byte, std::size_t most) const {
    most = std::min(most, at);
    const std::uint64_t eight = byte * 0x0101'0101'0101'0101u;
    std::size_t count = 0;
    while (count + 8 <= most) {
      std::uint64_t word;
      std::memcpy(&word, data_ + at - count - 8, sizeof word);
      if (word != eight) return count + static_cast<std::size_t>(std::countl_zero(word ^ eight)) / 8;
      count += 8;
    }
    while (count < most && data_[at - count - 1] == byte) ++count;
    return count;
  }

  // Appends a match at `p`, keeping them by distance with each longer than
  // the one before: a farther match no longer than a nearer one costs more
  // for nothing.
  static void add(Matches& found, std::size_t begin, std::size_t p, std::size_t distance, int length) {
    if (length < min_match) return;
    if (found.at_positions.size() > begin && found.at_positions.back().length >= length) return;
    found.at_positions.push_back({static_cast<std::uint32_t>(p), static_cast<std::uint16_t>(distance),
                                  static_cast<std::uint16_t>(length & 0x7fff), std::uint16_t{0}});
  }

  // The earlier positions with the same first four bytes as `at`, nearest
  // first, for as long as `visit` returns true.
  template <typename Visit>
  void for_each_candidate(std::size_t at, const Visit& visit) {
    if (at + 4 > size_) return;
    std::int32_t from = head_[hash(at)];
    for (int left = chain_depth; from != none && left > 0; --left) {
      const auto candidate = static_cast<std::size_t>(from);
      if (at - candidate > window) return;
      if (!visit(candidate)) return;
      const std::int32_t next = previous_[candidate & (window - 1)];
      if (next >= from) return;  // overwritten by a newer position
      from = next;
    }
  }

  void search(Matches& found, std::size_t p, int limit) {
    const std::size_t begin = found.at_positions.size();
    int longest = min_match - 1;
    for_each_candidate(p, [&](std::size_t candidate) {
      if (data_[candidate + static_cast<std::size_t>(longest)] != data_[p + static_cast<std::size_t>(longest)])
        return true;
      const int length = common_length(p, candidate, limit);
      if (length > longest) {
        longest = length;
        add(found, begin, p, p - candidate, length);
      }
      return length < limit;
    });
  }

  // The copies past the run that ends at `run_end`, `run` bytes long. A
  // farther one is kept when it is longer or has more of the run before it
  // than every nearer one.
  void add_run_end(Matches& found, std::size_t run_end, std::size_t run) {
    const auto first = static_cast<std::uint32_t>(found.run_matches.size());
    if (run_end < size_) {
      const std::uint8_t byte = data_[run_end - 1];
      const int limit = static_cast<int>(std::min<std::size_t>(max_match, size_ - run_end));
      int longest = 0;
      std::size_t most_before = 0;
      for_each_candidate(run_end, [&](std::size_t candidate) {
        const int length = common_length(run_end, candidate, limit);
        const std::size_t before = same_before(candidate, byte, run);
        if (length > 0 && before > 0 && (length > longest || before > most_before)) {
          found.run_matches.push_back({static_cast<std::uint16_t>(run_end - candidate),
                                       static_cast<std::uint16_t>(length), static_cast<std::uint32_t>(before)});
          longest = std::max(longest, length);
          most_before = std::max(most_before, before);
        }
        return longest < limit || most_before < run;
      });
    }
    found.run_ends.push_back(
        {static_cast<std::uint32_t>(run_end), first, static_cast<std::uint32_t>(found.run_matches.size()) - first});
  }

  // Inside a long copy the copies of the position before go on, one byte
  // shorter, or as long when they were as long as a match can be and the
  // next byte matches too. False when there is no such copy to go on with.
  bool continue_copies(Matches& found, std::size_t p, std::size_t before_begin, std::size_t begin, int limit) const {
    if (begin == before_begin || found.at_positions[begin - 1].length < search_again_below) return false;
    for (std::size_t i = before_begin; i < begin; ++i) {
      const Match m = found.at_positions[i];
      int length = m.length - 1;
      const std::size_t next = p + static_cast<std::size_t>(length);
      if (m.length == max_match && length < limit && data_[next] == data_[next - m.distance]) ++length;
      add(found, begin, p, m.distance, std::min(length, limit));
    }
    return true;
  }

  static void mark_continuing(Matches& found, std::size_t p, std::size_t before_begin, std::size_t begin) {
    for (std::size_t i = begin; i < found.at_positions.size(); ++i) {
      Match& m = found.at_positions[i];
      for (std::size_t k = before_begin; k < begin; ++k) {
        const Match before = found.at_positions[k];
        if (before.position + 1 != p || before.distance > m.distance) break;
        if (before.distance != m.distance) continue;
        m.continues = before.length == m.length + 1 || (before.length == max_match && m.length == max_match);
        break;
      }
    }
  }

  const std::uint8_t* data_;
  std::size_t size_;
  std::vector<std::int32_t> head_;
  std::vector<std::int32_t> previous_;  // a ring: the position `window` later takes the same place
};

// What a symbol costs, in bits, under some codes.
struct Costs {
  std::array<float, 256> literal;
  std::array<float, max_match + 1> length;       // with its extra bits
  std::array<float, distance_symbols> distance;  // with its extra bits
};

// A literal byte (distance 0) or a copy of `value` bytes `distance` back.
struct Symbol {
  std::uint16_t value;
  std::uint16_t distance;
};

struct SymbolCounts {
  std::array<std::uint32_t, literal_symbols> literal{};
  std::array<std::uint32_t, distance_symbols> distance{};
};

SymbolCounts count(const std::vector<Symbol>& symbols) {
  SymbolCounts counts;
  for (const Symbol s : symbols) {
    if (s.distance == 0) {
      ++counts.literal[s.value];
    } else {
      ++counts.literal[static_cast<std::size_t>(first_length_symbol + length_code(s.value))];
      ++counts.distance[static_cast<std::size_t>(distance_code(s.distance))];
    }
  }
  counts.literal[end_of_block] = 1;
  return counts;
}

// Huffman code lengths for `counts`, none longer than `limit`. At least two
// symbols get a code, so the code is complete.
template <std::size_t N>
std::array<std::uint8_t, N> code_lengths(std::array<std::uint32_t, N> counts, int limit) {
  int used = 0;
  for (const std::uint32_t c : counts) used += c > 0;
  for (std::size_t i = 0; used < 2 && i < N; ++i) {
    if (counts[i] == 0) {
      counts[i] = 1;
      ++used;
    }
  }
  struct Node {
    std::uint64_t weight;
    int left;   // -1 for a leaf
    int right;  // the symbol, for a leaf
  };
  std::array<std::uint8_t, N> lengths{};
  std::vector<Node> nodes;
  std::vector<std::pair<std::uint64_t, int>> heap;  // weight, node
  for (;;) {
    nodes.clear();
    heap.clear();
    for (std::size_t i = 0; i < N; ++i) {
      if (counts[i] == 0) continue;
      nodes.push_back({counts[i], -1, static_cast<int>(i)});
      heap.emplace_back(counts[i], static_cast<int>(nodes.size()) - 1);
    }
    const auto lighter_first = [](const auto& a, const auto& b) { return a.first > b.first; };
    std::make_heap(heap.begin(), heap.end(), lighter_first);
    while (heap.size() > 1) {
      std::pop_heap(heap.begin(), heap.end(), lighter_first);
      const auto a = heap.back();
      heap.pop_back();
      std::pop_heap(heap.begin(), heap.end(), lighter_first);
      const auto b = heap.back();
      heap.pop_back();
      nodes.push_back({a.first + b.first, a.second, b.second});
      heap.emplace_back(a.first + b.first, static_cast<int>(nodes.size()) - 1);
      std::push_heap(heap.begin(), heap.end(), lighter_first);
    }
    lengths.fill(0);
    int longest = 0;
    std::vector<std::pair<int, int>> pending{{heap.front().second, 0}};  // node, depth
    while (!pending.empty()) {
      const auto [node, depth] = pending.back();
      pending.pop_back();
      const Node& n = nodes[static_cast<std::size_t>(node)];
      if (n.left < 0) {
        lengths[static_cast<std::size_t>(n.right)] = static_cast<std::uint8_t>(depth);
        longest = std::max(longest, depth);
      } else {
        pending.emplace_back(n.left, depth + 1);
        pending.emplace_back(n.right, depth + 1);
      }
    }
    if (longest <= limit) return lengths;
    // Flatter counts give a shallower tree.
    for (std::uint32_t& c : counts) c = c == 0 ? 0 : (c + 1) / 2;
  }
}

// The costs of the codes `symbols` would be written with. A symbol without
// a code costs a little more than the dearest with one, so the next pass can
// still take it.
Costs costs_of(const std::vector<Symbol>& symbols) {
  const SymbolCounts counts = count(symbols);
  const auto literal = code_lengths(counts.literal, 15);
  const auto distance = code_lengths(counts.distance, 15);
  const auto bits = [](std::uint8_t length, float missing) {
    return length > 0 ? static_cast<float>(length) : missing;
  };
  Costs costs{};
  for (std::size_t b = 0; b < 256; ++b) costs.literal[b] = bits(literal[b], 12);
  for (int length = min_match; length <= max_match; ++length) {
    const auto code = static_cast<std::size_t>(length_code(length));
    costs.length[static_cast<std::size_t>(length)] = bits(literal[first_length_symbol + code], 12) + length_extra[code];
  }
  for (std::size_t code = 0; code < distance_symbols; ++code)
    costs.distance[code] = bits(distance[code], 8) + distance_extra[code];
  return costs;
}

// The cheapest path from the first byte to the last under `costs`, as
// symbols.
class Parser {
 public:
  Parser(const std::uint8_t* data, std::size_t size, std::size_t stride, const Matches& matches)
      : data_(data), size_(size), stride_(stride), matches_(matches), length_(new std::uint16_t[size + 1]) {}

  // Each time the longest match, or a literal: a first path, for codes to
  // price the cheapest one with.
  std::vector<Symbol> longest_first() const {
    std::vector<Symbol> symbols;
    Runs runs(data_, size_);
    std::size_t next = 0;
    std::size_t run_index = 0;
    for (std::size_t p = 0; p < size_;) {
      while (next < matches_.at_positions.size() && matches_.at_positions[next].position < p) ++next;
      const std::size_t run = runs.at(p);
      Symbol s{data_[p], 0};
      if (run >= static_cast<std::size_t>(min_match)) {
        const RunEnd& run_end = run_end_of(runs.end(), run_index);
        const int limit = limit_at(p);
        s = {static_cast<std::uint16_t>(std::min<std::size_t>(run, static_cast<std::size_t>(limit))), 1};
        for (std::uint32_t i = 0; i < run_end.count; ++i) {
          const RunMatch m = matches_.run_matches[run_end.first + i];
          const int length = static_cast<int>(std::min<std::size_t>(run + m.length, static_cast<std::size_t>(limit)));
          if (m.run_before >= run && length > s.value) s = {static_cast<std::uint16_t>(length), m.distance};
        }
      } else {
        std::size_t last = next;
        while (last < matches_.at_positions.size() && matches_.at_positions[last].position == p) ++last;
        if (last > next) s = {matches_.at_positions[last - 1].length, matches_.at_positions[last - 1].distance};
      }
      symbols.push_back(s);
      p += s.distance == 0 ? 1 : s.value;
    }
    return symbols;
  }

  std::vector<Symbol> cheapest(const Costs& costs) {
    price_.fill(std::numeric_limits<float>::infinity());
    price_[0] = 0;
    Runs runs(data_, size_);
    std::size_t next = 0;
    std::size_t run_index = 0;
    bool run_before = false;
    std::size_t row_end = stride_;
    for (std::size_t p = 0; p < size_; ++p) {
      if (p == row_end) row_end += stride_;
      const std::size_t slot = p & price_mask;
      const Place at{p, price_[slot], row_end};
      price_[slot] = std::numeric_limits<float>::infinity();  // the slot of p + price_slots
      reach(p, 1, at.price + costs.literal[data_[p]]);
      const std::size_t run = runs.at(p);
      const bool in_run = run >= static_cast<std::size_t>(min_match);
      if (in_run) {
        from_run(costs, at, run, run_end_of(runs.end(), run_index), run_before);
      } else {
        int covered = min_match - 1;
        for (; next < matches_.at_positions.size() && matches_.at_positions[next].position == p; ++next) {
          const Match m = matches_.at_positions[next];
          covered = consider(costs, at, m.distance, m.length, m.continues, covered);
        }
      }
      run_before = in_run;
    }

    std::vector<Symbol> symbols;
    for (std::size_t p = size_; p > 0;) {
      const int length = length_[p];
      p -= static_cast<std::size_t>(length);
      symbols.push_back(length == 1 ? Symbol{data_[p], 0} : copy_at(costs, p, length));
    }
    std::reverse(symbols.begin(), symbols.end());
    return symbols;
  }

  // The parse's scratch, free once the path is taken: at least `size` bytes.
  std::uint8_t* spare_bytes() { return reinterpret_cast<std::uint8_t*>(length_.get()); }

 private:
  struct Place {
    std::size_t p;
    float price;
    std::size_t row_end;
  };

  // Prices are needed only up to a match ahead: a ring of them.
  static constexpr std::size_t price_slots = 512;
  static constexpr std::size_t price_mask = price_slots - 1;
  static_assert(price_slots > max_match);

  int limit_at(std::size_t p) const { return static_cast<int>(std::min<std::size_t>(max_match, size_ - p)); }

  const RunEnd& run_end_of(std::size_t end, std::size_t& index) const {
    while (matches_.run_ends[index].end != end) ++index;
    return matches_.run_ends[index];
  }

  void reach(std::size_t p, int length, float price) {
    const std::size_t to = p + static_cast<std::size_t>(length);
    float& best = price_[to & price_mask];
    if (price < best) {
      best = price;
      length_[to] = static_cast<std::uint16_t>(length);
    }
  }

  void try_length(const Costs& costs, std::size_t p, float base, int length, int l) {
    if (l >= min_match && l <= length) reach(p, l, base + costs.length[static_cast<std::size_t>(l)]);
  }

  void try_row_ends(const Costs& costs, const Place& at, float base, int length) {
    if (at.row_end - at.p > max_match) return;
    try_length(costs, at.p, base, length, static_cast<int>(at.row_end - at.p));
    try_length(costs, at.p, base, length, static_cast<int>(at.row_end + 1 - at.p));
  }

  // The cheapest copy of `length` bytes at `p` under `costs`: the one the
  // parse took, or one as cheap. The run first, then the copies past its
  // end or the position's own matches, as the parse tried them.
  Symbol copy_at(const Costs& costs, std::size_t p, int length) const {
    Symbol best{0, 0};
    float best_cost = std::numeric_limits<float>::infinity();
    const auto offer = [&](std::size_t distance, std::size_t longest) {
      if (longest < static_cast<std::size_t>(length)) return;
      const float cost = costs.distance[static_cast<std::size_t>(distance_code(static_cast<int>(distance)))];
      if (cost < best_cost) {
        best_cost = cost;
        best = {static_cast<std::uint16_t>(length), static_cast<std::uint16_t>(distance)};
      }
    };
    std::size_t run_end = p;
    while (p > 0 && run_end < size_ && data_[run_end] == data_[p - 1]) ++run_end;
    const std::size_t run = run_end - p;
    if (run >= static_cast<std::size_t>(min_match)) {
      offer(1, run);
      const auto found = std::lower_bound(matches_.run_ends.begin(), matches_.run_ends.end(), run_end,
                                          [](const RunEnd& r, std::size_t end) { return r.end < end; });
      for (std::uint32_t i = 0; found != matches_.run_ends.end() && i < found->count; ++i) {
        const RunMatch m = matches_.run_matches[found->first + i];
        if (m.run_before >= run) offer(m.distance, run + m.length);
      }
    } else {
      auto m = std::lower_bound(matches_.at_positions.begin(), matches_.at_positions.end(), p,
                                [](const Match& match, std::size_t position) { return match.position < position; });
      for (; m != matches_.at_positions.end() && m->position == p; ++m) offer(m->distance, m->length);
    }
    return best;
  }

  // Tries the lengths of a match of `length` bytes that no nearer match
  // covers (those up to `covered`): all of them when they are few, else the
  // first few, the longest of each length code, the whole match and the row
  // ends. A match that `continues` tries only its farthest end and the row
  // ends. Returns the new `covered`.
  int consider(const Costs& costs, const Place& at, int distance, int length, bool continues, int covered) {
    const float base = at.price + costs.distance[static_cast<std::size_t>(distance_code(distance))];
    if (continues) {
      try_length(costs, at.p, base, length, length);
    } else if (length - covered <= every_length_up_to) {
      for (int l = covered + 1; l <= length; ++l) try_length(costs, at.p, base, length, l);
      return length;
    } else {
      for (int l = covered + 1; l <= covered + first_lengths; ++l) try_length(costs, at.p, base, length, l);
      for (std::size_t code = 0; code + 1 < length_base.size(); ++code) {
        const int longest_of_code = length_base[code + 1] - 1;
        if (longest_of_code > covered + first_lengths) try_length(costs, at.p, base, length, longest_of_code);
      }
      try_length(costs, at.p, base, length, length);
    }
    try_row_ends(costs, at, base, length);
    return length;
  }

  // From a position `run` bytes before the end of a run: the run itself
  // and the copies past its end. Both go on from the position before when
  // that was in the run too.
  void from_run(const Costs& costs, const Place& at, std::size_t run, const RunEnd& run_end, bool continues) {
    const int limit = limit_at(at.p);
    int covered = consider(costs, at, 1, static_cast<int>(std::min<std::size_t>(run, static_cast<std::size_t>(limit))),
                           continues, min_match - 1);
    for (std::uint32_t i = 0; i < run_end.count; ++i) {
      const RunMatch m = matches_.run_matches[run_end.first + i];
      if (m.run_before < run) continue;
      const int length = static_cast<int>(std::min<std::size_t>(run + m.length, static_cast<std::size_t>(limit)));
      if (length <= covered) continue;
      covered = consider(costs, at, m.distance, length, continues && m.run_before > run, covered);
    }
  }

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t stride_;
  const Matches& matches_;
  std::array<float, price_slots> price_{};
  // The length of the cheapest step to each position; the copy it takes is
  // found again on the way back (copy_at), which halves the memory the parse
  // needs.
  std::unique_ptr<std::uint16_t[]> length_;
};

// Canonical codes for `lengths`, bit-reversed as deflate sends them.
template <std::size_t N>
std::array<std::uint16_t, N> canonical_codes(const std::array<std::uint8_t, N>& lengths) {
  std::array<int, 16> per_length{};
  for (const std::uint8_t l : lengths) ++per_length[l];
  per_length[0] = 0;
  std::array<int, 16> next{};
  for (int bits = 1, code = 0; bits < 16; ++bits) {
    code = (code + per_length[static_cast<std::size_t>(bits - 1)]) << 1;
    next[static_cast<std::size_t>(bits)] = code;
  }
  std::array<std::uint16_t, N> codes{};
  for (std::size_t i = 0; i < N; ++i) {
    if (lengths[i] == 0) continue;
    unsigned code = static_cast<unsigned>(next[lengths[i]]++);
    unsigned reversed = 0;
    for (int bit = 0; bit < lengths[i]; ++bit, code >>= 1) reversed = reversed << 1 | (code & 1u);
    codes[i] = static_cast<std::uint16_t>(reversed);
  }
  return codes;
}

class BitWriter {
 public:
  explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out) {}

  void put(std::uint32_t value, int bits) {
    pending_ |= static_cast<std::uint64_t>(value) << count_;
    count_ += bits;
    for (; count_ >= 8; count_ -= 8, pending_ >>= 8) out_.push_back(static_cast<std::uint8_t>(pending_));
  }

  void flush() {
    if (count_ > 0) out_.push_back(static_cast<std::uint8_t>(pending_));
    pending_ = 0;
    count_ = 0;
  }

 private:
  std::vector<std::uint8_t>& out_;
  std::uint64_t pending_ = 0;
  int count_ = 0;
};

// All of `symbols` as one final block with its own codes (deflate's
// "dynamic Huffman" block).
void write_block(BitWriter& bits, const std::vector<Symbol>& symbols) {
  const SymbolCounts counts = count(symbols);
  const auto literal_lengths = code_lengths(counts.literal, 15);
  const auto distance_lengths = code_lengths(counts.distance, 15);
  int literal_count = literal_symbols;
  while (literal_count > 257 && literal_lengths[static_cast<std::size_t>(literal_count - 1)] == 0) --literal_count;
  int distance_count = distance_symbols;
  while (distance_count > 1 && distance_lengths[static_cast<std::size_t>(distance_count - 1)] == 0) --distance_count;

  // Both lists of lengths, run-length coded: 16 repeats the length before
  // 3-6 times, 17 writes 3-10 zeros, 18 writes 11-138.
  std::vector<std::uint8_t> all(literal_lengths.begin(), literal_lengths.begin() + literal_count);
  all.insert(all.end(), distance_lengths.begin(), distance_lengths.begin() + distance_count);
  std::vector<std::pair<std::uint8_t, std::uint8_t>> runs;  // symbol, extra value
  for (std::size_t i = 0; i < all.size();) {
    std::size_t end = i;
    while (end < all.size() && all[end] == all[i]) ++end;
    std::size_t run = end - i;
    if (all[i] == 0) {
      for (; run >= 11; run -= std::min<std::size_t>(run, 138))
        runs.emplace_back(18, static_cast<std::uint8_t>(std::min<std::size_t>(run, 138) - 11));
      if (run >= 3) {
        runs.emplace_back(17, static_cast<std::uint8_t>(run - 3));
        run = 0;
      }
    } else {
      runs.emplace_back(all[i], 0);
      for (--run; run >= 3; run -= std::min<std::size_t>(run, 6))
        runs.emplace_back(16, static_cast<std::uint8_t>(std::min<std::size_t>(run, 6) - 3));
    }
    for (; run > 0; --run) runs.emplace_back(all[i], 0);
    i = end;
  }
  std::array<std::uint32_t, 19> run_counts{};
  for (const auto& run : runs) ++run_counts[run.first];
  const auto run_lengths = code_lengths(run_counts, 7);
  const auto run_codes = canonical_codes(run_lengths);
  constexpr std::array<std::uint8_t, 19> order{16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  int order_count = 19;
  while (order_count > 4 && run_lengths[order[static_cast<std::size_t>(order_count - 1)]] == 0) --order_count;

  bits.put(1, 1);  // the last block
  bits.put(2, 2);  // with its own codes
  bits.put(static_cast<std::uint32_t>(literal_count - 257), 5);
  bits.put(static_cast<std::uint32_t>(distance_count - 1), 5);
  bits.put(static_cast<std::uint32_t>(order_count - 4), 4);
  for (int i = 0; i < order_count; ++i) bits.put(run_lengths[order[static_cast<std::size_t>(i)]], 3);
  for (const auto& [symbol, extra] : runs) {
    bits.put(run_codes[symbol], run_lengths[symbol]);
    if (symbol == 16) bits.put(extra, 2);
    if (symbol == 17) bits.put(extra, 3);
    if (symbol == 18) bits.put(extra, 7);
  }

  const auto literal_codes = canonical_codes(literal_lengths);
  const auto distance_codes = canonical_codes(distance_lengths);
  for (const Symbol s : symbols) {
    if (s.distance == 0) {
      bits.put(literal_codes[s.value], literal_lengths[s.value]);
      continue;
    }
    const auto length = static_cast<std::size_t>(length_code(s.value));
    bits.put(literal_codes[first_length_symbol + length], literal_lengths[first_length_symbol + length]);
    bits.put(static_cast<std::uint32_t>(s.value - length_base[length]), length_extra[length]);
    const auto distance = static_cast<std::size_t>(distance_code(s.distance));
    bits.put(distance_codes[distance], distance_lengths[distance]);
    bits.put(static_cast<std::uint32_t>(s.distance - distance_base[distance]), distance_extra[distance]);
  }
  bits.put(literal_codes[end_of_block], literal_lengths[end_of_block]);
}

}  // namespace

std::vector<std::uint8_t> deflate_scanlines(const std::uint8_t* data, std::size_t size, std::size_t stride) {
  const Matches matches = MatchFinder(data, size).find();
  Parser parser(data, size, stride, matches);
  // Priced with the codes of the path that takes the longest match each
  // time: 2,832 bytes for the scene. Priced with codes guessed from the
  // alphabet and then once more with the codes of that path: 2,802, in a
  // third more time.
  const std::vector<Symbol> symbols = parser.cheapest(costs_of(parser.longest_first()));
  std::vector<std::uint8_t> out{0x78, 0xda};  // deflate with a 32 KB window; "best compression"
  BitWriter bits(out);
  write_block(bits, symbols);
  bits.flush();
  const std::uint32_t adler = libdeflate_adler32(1, data, size);
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(adler >> shift));

  // The stream is inflated again, into the parse's scratch, and must give
  // back every byte.
  struct DecompressorFree {
    void operator()(libdeflate_decompressor* decompressor) const { libdeflate_free_decompressor(decompressor); }
  };
  const std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor(libdeflate_alloc_decompressor());
  if (!decompressor) throw std::bad_alloc();
  std::uint8_t* inflated = parser.spare_bytes();
  std::size_t inflated_size = 0;
  const bool whole = libdeflate_zlib_decompress(decompressor.get(), out.data(), out.size(), inflated, size,
                                                &inflated_size) == LIBDEFLATE_SUCCESS &&
                     inflated_size == size && std::equal(data, data + size, inflated);
  if (!whole) out.clear();
  return out;
}

}  // namespace tesselka
