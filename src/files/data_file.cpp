#include "files/data_file.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include <QIODevice>
#include <simdjson.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "files/allocation.hpp"
#include "files/failure.hpp"
#include "files/progress.hpp"
#include "files/regular_file.hpp"
#include "files/safe_write.hpp"

namespace tesselka {

namespace {

constexpr std::int64_t largest_side = largest_data_file_side;

// The most values and separators a valid data file can hold: one for each
// cell and the separator after it, the brackets and separator of each row,
// and nine more for the rest.
constexpr std::uint64_t most_structurals = 2 * largest_side * largest_side + 2 * largest_side + 9;

constexpr std::string_view separator = ", ";
constexpr std::size_t quoted_color_length = 9;  // "#rrggbb" with its quotes

char* append(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

char* append_quoted(char* out, ColorText color) {
  *out++ = '"';
  color.write_to(out);
  out += 7;
  *out++ = '"';
  return out;
}

// The length of data_file_text(document), in bytes.
std::size_t data_file_length(const Document& document) {
  const ArtData& art_data = document.art_data;
  const int width = art_data.width();
  const int height = art_data.height();
  std::size_t painted = 0;
  for (int r = 0; r < height; ++r) {
    const Cell* row = art_data.row(r);
    for (int c = 0; c < width; ++c) painted += !row[c].is_empty();
  }
  const std::size_t sizes = std::to_string(width).size() + std::to_string(height).size() + 2 * separator.size();
  const std::size_t cells = static_cast<std::size_t>(width) * height;
  // "[" sizes "[" rows "], " bg "]"; a row is "[" cells "]"; cells and rows
  // are joined by separators.
  return 1 + sizes + 1 + (cells - painted) + painted * quoted_color_length + (cells - height) * separator.size() +
         height * 2 + (height - 1) * separator.size() + 1 + separator.size() + quoted_color_length + 1;
}

// The pieces the text is handed on in: a few rows each, small enough to stay
// in the processor's cache between being made and being written, so a large
// picture's text is never in memory whole.
constexpr std::size_t text_piece_bytes = 256 * 1024;

// Makes the data file's text a few rows at a time and hands each piece to
// `put`, telling `progress` the rows done after each. Returns false as soon
// as `put` refuses a piece or `progress` asks to stop. Throws std::bad_alloc
// when memory for a piece cannot be had.
template <typename Put>
bool write_data_file_text(const Document& document, const Put& put, Progress* progress = nullptr) {
  const ArtData& art_data = document.art_data;
  const int width = art_data.width();
  const int height = art_data.height();
  // The longest row: every cell painted, with its separator, the row's
  // brackets and the separator before it; the sizes and the background are
  // shorter than that.
  const std::size_t longest_row = static_cast<std::size_t>(width) * (quoted_color_length + separator.size()) + 64;
  const std::size_t buffer_bytes = text_piece_bytes + longest_row;
  if (!may_allocate(buffer_bytes)) throw std::bad_alloc();
  const std::unique_ptr<char[]> buffer(new char[buffer_bytes]);
  char* const start = buffer.get();
  char* out = start;
  const auto hand_on = [&] {
    const bool taken = put(std::string_view(start, static_cast<std::size_t>(out - start)));
    out = start;
    return taken;
  };
  *out++ = '[';
  out = append(out, std::to_string(width));
  out = append(out, separator);
  out = append(out, std::to_string(height));
  out = append(out, separator);
  *out++ = '[';
  for (int r = 0; r < height; ++r) {
    if (r > 0) out = append(out, separator);
    *out++ = '[';
    const Cell* row = art_data.row(r);
    for (int c = 0; c < width; ++c) {
      if (c > 0) out = append(out, separator);
      const Cell cell = row[c];
      if (cell.is_empty()) {
        *out++ = '0';
      } else {
        out = append_quoted(out, *cell.color());
      }
    }
    *out++ = ']';
    if (static_cast<std::size_t>(out - start) >= text_piece_bytes) {
      if (!hand_on() || !advance(progress, static_cast<std::uint64_t>(r) + 1, height, ProgressUnit::rows)) {
        return false;
      }
    }
  }
  *out++ = ']';
  out = append(out, separator);
  out = append_quoted(out, document.bg_color);
  *out++ = ']';
  return hand_on();
}

static_assert(data_file_padding >= simdjson::SIMDJSON_PADDING);

// The parser keeps its buffers between loads: on the file of the largest
// picture the editor makes (1024 x 1024, painted), touching freshly
// allocated buffers costs several times the parse itself (files_bench
// shows both). After a larger file, or a refused one, they are let go, so
// the memory of a load comes back: the index alone takes up to 4 bytes for
// each byte of the file.
//
// The reader walks the text where it lies (simdjson's On-Demand API) instead
// of building a document tree first: a tree holds several words for every
// cell on top of the text, and would take a multiple of the file's size in
// memory (load_memory_bench).
// Loads may run on any thread, one at a time (parser_in_use).
simdjson::ondemand::parser& reused_parser() {
  static simdjson::ondemand::parser parser;
  return parser;
}
std::mutex parser_in_use;
constexpr std::size_t largest_kept_capacity = 16'000'000;

// Lets the parser's buffers go when the read it watches ends with a refusal,
// or after a large text.
class ParserTrim {
 public:
  ParserTrim() = default;
  ParserTrim(const ParserTrim&) = delete;
  ParserTrim& operator=(const ParserTrim&) = delete;
  ~ParserTrim() {
    const bool refused = std::uncaught_exceptions() > exceptions_;
    if (refused || reused_parser().capacity() > largest_kept_capacity) reused_parser() = simdjson::ondemand::parser();
  }

 private:
  int exceptions_ = std::uncaught_exceptions();
};

// Hands the heap's free memory back to the system when it ends, after a
// file large enough to matter. The C library keeps large freed blocks for
// reuse (its mmap threshold grows up to 32 MB on 64-bit systems) and trims
// its heap only when twice that lies free at its top.
class HeapTrim {
 public:
  explicit HeapTrim(std::uint64_t size) : size_(size) {}
  HeapTrim(const HeapTrim&) = delete;
  HeapTrim& operator=(const HeapTrim&) = delete;
  ~HeapTrim() {
#ifdef __GLIBC__
    if (size_ > largest_kept_capacity || std::uncaught_exceptions() > exceptions_) malloc_trim(0);
#endif
  }

 private:
  std::uint64_t size_;
  int exceptions_ = std::uncaught_exceptions();
};

// At least as many as the parser's first pass finds of the places where a
// value or a separator starts, each of which takes 4 bytes of its index:
// every bracket, brace, comma and colon, and every other byte that follows
// one of them or white space. Inside texts this counts more than the parser
// does, never fewer; in a valid data file, whose only texts are colour texts,
// exactly as many.
class StructuralCount {
 public:
  // Counts in the next `size` bytes of the text, which go on from the last.
  void add(const char* text, std::size_t size) {
    std::size_t i = 0;
#ifdef __SSE2__
    // Sixteen bytes at a time, the same count as the loop below.
    const __m128i spaces[] = {_mm_set1_epi8(' '), _mm_set1_epi8('\t'), _mm_set1_epi8('\n'), _mm_set1_epi8('\r')};
    const __m128i separators[] = {_mm_set1_epi8('['), _mm_set1_epi8(']'), _mm_set1_epi8('{'),
                                  _mm_set1_epi8('}'), _mm_set1_epi8(','), _mm_set1_epi8(':')};
    for (; i + 16 <= size; i += 16) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
      __m128i space = _mm_setzero_si128();
      for (const __m128i& c : spaces) space = _mm_or_si128(space, _mm_cmpeq_epi8(block, c));
      __m128i separator = _mm_setzero_si128();
      for (const __m128i& c : separators) separator = _mm_or_si128(separator, _mm_cmpeq_epi8(block, c));
      const auto separator_bits = static_cast<unsigned>(_mm_movemask_epi8(separator));
      const auto boundary_bits = separator_bits | static_cast<unsigned>(_mm_movemask_epi8(space));
      // A byte follows a boundary when the byte before it is one.
      const unsigned after_bits = ((boundary_bits << 1) | (after_boundary_ ? 1U : 0U)) & 0xffffU;
      const unsigned other_bits = ~boundary_bits & 0xffffU;
      count_ += static_cast<std::uint64_t>(std::popcount(separator_bits) + std::popcount(other_bits & after_bits));
      after_boundary_ = (boundary_bits & 0x8000U) != 0;
    }
#endif
    enum : unsigned char { other, space, separator };
    static constexpr std::array<unsigned char, 256> kinds = [] {
      std::array<unsigned char, 256> table{};
      for (const unsigned char c : {' ', '\t', '\n', '\r'}) table[c] = space;
      for (const unsigned char c : {'[', ']', '{', '}', ',', ':'}) table[c] = separator;
      return table;
    }();
    std::uint64_t count = count_;
    bool after_boundary = after_boundary_;
    for (; i < size; ++i) {
      const unsigned char kind = kinds[static_cast<unsigned char>(text[i])];
      count += kind == separator || (kind == other && after_boundary);
      after_boundary = kind != other;
    }
    count_ = count;
    after_boundary_ = after_boundary;
  }
  std::uint64_t count() const { return count_; }

 private:
  std::uint64_t count_ = 0;
  bool after_boundary_ = true;
};

std::uint64_t structural_bound(const char* text, std::size_t size) {
  StructuralCount count;
  count.add(text, size);
  return count.count();
}

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

using simdjson::ondemand::json_type;
using simdjson::ondemand::number_type;
using simdjson::ondemand::value;

class Reader {
 public:
  // `text` is the file's bytes; they must stay readable while the reader
  // works.
  Reader(std::string_view file_name, std::string_view text, Progress* progress = nullptr)
      : file_name_(file_name), text_(text), size_(text.size()), progress_(progress) {}

  [[noreturn]] void refuse(const Reason& reason) const {
    throw Failure(Operation::load, std::string(file_name_), reason);
  }

  // The JSON itself is broken where `error` says.
  [[noreturn]] void refuse(simdjson::error_code error) const {
    switch (error) {
      case simdjson::EMPTY: refuse(reason::EmptyFile{});
      case simdjson::UTF8_ERROR: refuse(reason::NotUtf8{});
      case simdjson::DEPTH_ERROR: refuse(reason::TooDeep{});
      case simdjson::NUMBER_ERROR: refuse(reason::NumberOutOfRange{});
      case simdjson::CAPACITY: refuse(reason::FileTooLarge{});
      case simdjson::MEMALLOC: refuse(reason::NotEnoughMemoryToRead{size_});
      default: refuse(reason::NotJson{simdjson::error_message(error)});
    }
  }

  template <typename T>
  T checked(simdjson::simdjson_result<T>&& result) const {
    T out;
    if (const simdjson::error_code error = std::move(result).get(out)) refuse(error);
    return out;
  }

  Document read(simdjson::ondemand::document& document) const {
    const json_type type = checked(document.type());
    if (type == json_type::null || type == json_type::boolean) refuse_lone_literal();
    if (type != json_type::array) refuse(reason::NotAnArray{describe(document)});
    // One walk through the text: width and height come first, so the cells
    // are checked and stored as they are met.
    simdjson::ondemand::array top = checked(document.get_array());
    int width = 0;
    int height = 0;
    std::optional<ArtData> art_data;
    ColorText bg_color;
    std::size_t elements = 0;
    for (simdjson::simdjson_result<value> element : top) {
      value v = checked(std::move(element));
      switch (elements++) {
        case 0: width = side(v, reason::BadSide::Side::width); break;
        case 1: height = side(v, reason::BadSide::Side::height); break;
        case 2: art_data.emplace(cells(v, width, height)); break;
        case 3: bg_color = background(v); break;
        default: break;  // only counted, for the message below
      }
    }
    if (elements != 4) {
      refuse(reason::ElementCount{elements});
    }
    // Past the closing bracket there is no location left unless more follows.
    const char* after = nullptr;
    if (document.current_location().get(after) == simdjson::SUCCESS) refuse(simdjson::TRAILING_CONTENT);
    return {std::move(*art_data), bg_color};
  }

 private:
  // A text as a message shows it: cut after a few characters (never inside
  // a UTF-8 sequence), control characters as "?".
  static std::string shown_text(std::string_view text) {
    constexpr std::size_t longest = 16;
    std::size_t length = text.size();
    if (length > longest) {
      length = longest;
      while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xc0) == 0x80) --length;
    }
    std::string shown(text.substr(0, length));
    for (char& c : shown) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    return length < text.size() ? shown + "..." : shown;
  }

  static FoundValue described_text(std::string_view text) { return {FoundValue::Kind::text, shown_text(text)}; }

  static FoundValue described_number(simdjson::ondemand::number number) {
    switch (number.get_number_type()) {
      case number_type::signed_integer: return {FoundValue::Kind::integer, std::to_string(number.get_int64())};
      case number_type::unsigned_integer: return {FoundValue::Kind::integer, std::to_string(number.get_uint64())};
      case number_type::floating_point_number: return {FoundValue::Kind::fraction, {}};
    }
    return {FoundValue::Kind::number, {}};
  }

  // A file that starts as null, true or false does: the parser takes the
  // type from the first letter alone, and how it checks a literal at the
  // very end of the text depends on the bytes past that end. So the text
  // itself decides whether it is the literal, and nothing else, or no JSON.
  [[noreturn]] void refuse_lone_literal() const {
    std::string_view text = text_;
    while (!text.empty() && is_json_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_json_space(text.back())) text.remove_suffix(1);
    if (text == "null") refuse(reason::NotAnArray{{FoundValue::Kind::null, {}}});
    if (text == "true") refuse(reason::NotAnArray{{FoundValue::Kind::truth, {}}});
    if (text == "false") refuse(reason::NotAnArray{{FoundValue::Kind::falsehood, {}}});
    refuse(text.starts_with('n')   ? simdjson::N_ATOM_ERROR
           : text.starts_with('t') ? simdjson::T_ATOM_ERROR
                                   : simdjson::F_ATOM_ERROR);
  }

  // A short description of a value for messages. Reading it uses the value
  // up: each value is described at most once, instead of being read.
  template <typename Value>
  FoundValue describe(Value& value) const {
    switch (checked(value.type())) {
      case json_type::string: return described_text(checked(value.get_string()));
      case json_type::number: return described_number(checked(value.get_number()));
      case json_type::boolean: {
        // The type comes from the first letter alone: "tru" is no boolean.
        bool truth = false;
        if (const simdjson::error_code error = value.get_bool().get(truth)) {
          refuse(error == simdjson::INCORRECT_TYPE ? simdjson::T_ATOM_ERROR : error);
        }
        return {truth ? FoundValue::Kind::truth : FoundValue::Kind::falsehood, {}};
      }
      case json_type::null:
        // Likewise "not json" starts as null does.
        if (!checked(value.is_null())) refuse(simdjson::N_ATOM_ERROR);
        return {FoundValue::Kind::null, {}};
      case json_type::array: return {FoundValue::Kind::array, {}};
      case json_type::object: return {FoundValue::Kind::object, {}};
    }
    return {FoundValue::Kind::unknown, {}};
  }

  int side(value& v, reason::BadSide::Side name) const {
    FoundValue described;
    if (checked(v.type()) == json_type::number) {
      const simdjson::ondemand::number number = checked(v.get_number());
      if (number.get_number_type() == number_type::signed_integer && number.get_int64() >= 1 &&
          number.get_int64() <= largest_side) {
        return static_cast<int>(number.get_int64());
      }
      described = described_number(number);
    } else {
      described = describe(v);
    }
    refuse(reason::BadSide{name, described, largest_data_file_side});
  }
  ColorText background(value& v) const {
    FoundValue described;
    if (checked(v.type()) == json_type::string) {
      const std::string_view text = checked(v.get_string());
      if (const std::optional<ColorText> parsed = ColorText::parse(text)) return *parsed;
      described = described_text(text);
    } else {
      described = describe(v);
    }
    refuse(reason::BadBackground{described});
  }

  ArtData cells(value& v, int width, int height) const {
    if (checked(v.type()) != json_type::array) {
      refuse(reason::CellsNotRows{describe(v)});
    }
    simdjson::ondemand::array rows = checked(v.get_array());
    // A file of n bytes holds fewer than n / 2 cells ("0," is the shortest),
    // so however large a size it claims, the grid reserved here is never
    // more than twice the file's size.
    std::vector<Cell> art_cells;
    const std::size_t reserved =
        std::min(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), size_ / 2 + 1);
    try {
      if (!may_allocate(reserved * sizeof(Cell))) throw std::bad_alloc();
      art_cells.reserve(reserved);
      prefer_large_pages(art_cells.data(), reserved * sizeof(Cell));
    } catch (const std::bad_alloc&) {
      refuse(reason::NotEnoughMemory{width, height});
    }
    // Rows and cells beyond the stated size are only counted, for the
    // message.
    int r = 0;
    for (simdjson::simdjson_result<value> row_element : rows) {
      value row = checked(std::move(row_element));
      if (++r > height) continue;
      if (checked(row.type()) != json_type::array) {
        refuse(reason::RowNotCells{r, describe(row)});
      }
      simdjson::ondemand::array row_cells = checked(row.get_array());
      int c = 0;
      for (simdjson::simdjson_result<value> cell_element : row_cells) {
        value cell = checked(std::move(cell_element));
        if (c++ < width) art_cells.push_back(cell_bits(cell, c - 1, r - 1));
      }
      if (c != width) refuse_row_length(r, c, width);
      if (!advance(progress_, static_cast<std::uint64_t>(r), static_cast<std::uint64_t>(height), ProgressUnit::rows)) {
        throw Stopped();
      }
    }
    if (r != height) refuse_row_count(r, height);
    return ArtData(width, height, std::move(art_cells));
  }
  [[noreturn]] void refuse_row_count(int count, int height) const { refuse(reason::RowCount{count, height}); }
  [[noreturn]] void refuse_row_length(int r, int count, int width) const { refuse(reason::RowLength{r, count, width}); }

  Cell cell_bits(value& cell, int c, int r) const {
    // The two forms every written file uses, read straight from the text
    // without unescaping: a quoted colour text with no escapes in it (a
    // backslash is not a hex digit, so it fails the parse) and a plain 0.
    // Left unread, the value is then skipped.
    const std::string_view token = cell.raw_json_token();
    if (token.size() >= quoted_color_length && token[0] == '"' && token[quoted_color_length - 1] == '"') {
      if (const std::optional<ColorText> parsed = ColorText::parse(token.substr(1, quoted_color_length - 2))) {
        return Cell(*parsed);
      }
    } else if (token == "0" || (token.size() > 1 && token[0] == '0' && is_json_space(token[1]))) {
      return Cell();
    }

    FoundValue described;
    const json_type type = checked(cell.type());
    if (type == json_type::string) {
      const std::string_view text = checked(cell.get_string());
      if (const std::optional<ColorText> parsed = ColorText::parse(text)) return Cell(*parsed);
      described = described_text(text);
    } else if (type == json_type::number) {
      const simdjson::ondemand::number number = checked(cell.get_number());
      if (number.get_number_type() == number_type::signed_integer && number.get_int64() == 0) {
        return Cell();
      }
      described = described_number(number);
    } else {
      described = describe(cell);
    }
    // Counted from 1 in messages, as a person counts rows and columns.
    refuse(reason::BadCell{r + 1, c + 1, described});
  }

  std::string_view file_name_;
  std::string_view text_;
  std::size_t size_;
  Progress* progress_;
};

// Reads a data file in the form data_file_text() writes, with any JSON white
// space between its values, straight from the file a piece at a time: no
// copy of the whole text and no parser index, so the largest file takes its
// cells' memory and little more, reading takes a fraction of the time, and
// a stop takes effect at once. Anything else (an escape, a number written
// another way, any fault) makes it give up: the caller then reads the file
// again with the parser, which takes every JSON form and names the fault.
// So this accepts only what the parser accepts, and gives the same picture.
class WrittenFormReader {
 public:
  WrittenFormReader(RegularFile& file, Progress* progress) : file_(file), progress_(progress) {}

  // The picture, or nothing when the text is not in the written form or the
  // same laid out with other white space between its values (as a tool that
  // indents JSON leaves it). Throws Stopped when `progress` asks to stop.
  std::optional<Document> read() {
    int width = 0;
    int height = 0;
    if (!token('[') || !side(width) || !token(',') || !side(height) || !token(',') || !token('[')) {
      return std::nullopt;
    }
    // As the parser's reader does: never more than the file can hold.
    const std::size_t count = std::min(static_cast<std::size_t>(width) * static_cast<std::size_t>(height),
                                       static_cast<std::size_t>(file_.size() / 2 + 1));
    std::vector<Cell> cells;
    try {
      if (!may_allocate(count * sizeof(Cell))) return std::nullopt;
      cells.reserve(count);
    } catch (const std::bad_alloc&) {
      return std::nullopt;
    }
    prefer_large_pages(cells.data(), count * sizeof(Cell));
    for (int r = 0; r < height; ++r) {
      if ((r > 0 && !token(',')) || !token('[')) return std::nullopt;
      for (int c = 0; c < width; ++c) {
        if (c > 0) {
          // The written form's separator at once; any other through token().
          if (have(2) && at_[0] == ',' && at_[1] == ' ') {
            at_ += 2;
          } else if (!token(',')) {
            return std::nullopt;
          }
        }
        if (!have(1)) return std::nullopt;
        if (is_space(*at_)) skip_space();
        if (!have(1)) return std::nullopt;
        if (*at_ == '0') {
          cells.emplace_back();
          ++at_;
        } else {
          const std::optional<ColorText> color = quoted_color();
          if (!color) return std::nullopt;
          cells.emplace_back(*color);
        }
      }
      if (!token(']')) return std::nullopt;
      if (!advance(progress_, static_cast<std::uint64_t>(r) + 1, static_cast<std::uint64_t>(height),
                   ProgressUnit::rows)) {
        throw Stopped();
      }
    }
    if (!token(']') || !token(',')) return std::nullopt;
    skip_space();
    const std::optional<ColorText> bg_color = quoted_color();
    if (!bg_color || !token(']')) return std::nullopt;
    skip_space();
    if (have(1) || shorter_) return std::nullopt;
    return Document(ArtData(width, height, std::move(cells)), *bg_color);
  }

 private:
  // JSON's white space.
  static bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

  // Whether `bytes` bytes are in the buffer from `at_` on, reading more as
  // needed; false at the end of the file. Reads no more than the size the
  // file had when it was opened, as the parser's reading does; a file that
  // turns out shorter is left to the parser, which says so. A stop asked for
  // takes effect here too, so that a file of white space cannot hold it up.
  bool have(std::size_t bytes) {
    if (static_cast<std::size_t>(end_ - at_) >= bytes) return true;
    if (progress_ != nullptr && progress_->stop_requested()) throw Stopped();
    const auto left = static_cast<std::size_t>(end_ - at_);
    std::memmove(buffer_.data(), at_, left);
    at_ = buffer_.data();
    end_ = at_ + left;
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size() - left, unread_));
    if (wanted > 0) {
      const std::size_t got = file_.read(end_, wanted);
      if (got < wanted) shorter_ = true;
      unread_ -= got;
      end_ += got;
    }
    return static_cast<std::size_t>(end_ - at_) >= bytes;
  }
  void skip_space() {
    while (have(1) && is_space(*at_)) ++at_;
  }
  // `c`, after any white space.
  bool token(char c) {
    skip_space();
    if (!have(1) || *at_ != c) return false;
    ++at_;
    return true;
  }
  // A colour text in quotes.
  std::optional<ColorText> quoted_color() {
    if (!have(quoted_color_length) || at_[0] != '"' || at_[quoted_color_length - 1] != '"') return std::nullopt;
    const std::optional<ColorText> color = ColorText::parse(std::string_view(at_ + 1, quoted_color_length - 2));
    at_ += quoted_color_length;
    return color;
  }
  // A width or height, after any white space: 1 to the largest side, with
  // no leading zero.
  bool side(int& value) {
    value = 0;
    skip_space();
    if (!have(1) || *at_ < '1' || *at_ > '9') return false;
    while (have(1) && *at_ >= '0' && *at_ <= '9') {
      value = value * 10 + (*at_++ - '0');
      if (value > largest_side) return false;
    }
    return true;
  }

  RegularFile& file_;
  Progress* progress_;
  // Holds the rest of the last piece read and the next piece.
  std::array<char, 256 * 1024> buffer_{};
  char* at_ = buffer_.data();
  char* end_ = buffer_.data();
  std::uint64_t unread_ = file_.size();
  bool shorter_ = false;
};

// `structurals`, when given, is structural_bound() of the bytes, counted
// while they were read.
Document read_padded(std::string_view file_name, const char* bytes, std::size_t size, bool padded,
                     std::optional<std::uint64_t> structurals = std::nullopt, Progress* progress = nullptr) {
  const Reader reader(file_name, {bytes, size}, progress);
  if (size > largest_data_file_size) reader.refuse(reason::FileOverLimit{size, largest_data_file_size});
  // The parser's index takes 4 bytes for each value and separator: a file of
  // nothing but commas would take 4 times its size. Only a file larger than
  // the most a valid file holds can hold too many.
  if (size > most_structurals && (structurals ? *structurals : structural_bound(bytes, size)) > most_structurals) {
    reader.refuse(reason::TooManyValues{largest_data_file_side});
  }
  simdjson::padded_string copy;
  if (!padded) {
    if (!may_allocate(size + simdjson::SIMDJSON_PADDING) ||
        (copy = simdjson::padded_string(bytes, size)).data() == nullptr) {
      reader.refuse(reason::NotEnoughMemoryToRead{size});
    }
    bytes = copy.data();
  }
  const std::lock_guard lock(parser_in_use);
  const ParserTrim trim;
  simdjson::ondemand::document document;
  if (const simdjson::error_code error =
          reused_parser().iterate(bytes, size, size + simdjson::SIMDJSON_PADDING).get(document)) {
    reader.refuse(error);
  }
  return reader.read(document);
}

}  // namespace

std::string data_file_text(const Document& document) {
  std::string text;
  text.reserve(data_file_length(document));
  write_data_file_text(document, [&text](std::string_view piece) {
    text.append(piece);
    return true;
  });
  return text;
}

Document read_data_file(std::string_view file_name, std::string_view bytes) {
  return read_padded(file_name, bytes.data(), bytes.size(), false);
}

Document read_padded_data_file(std::string_view file_name, std::string_view bytes) {
  return read_padded(file_name, bytes.data(), bytes.size(), true);
}

Document load_data_file(const QString& path, Progress* progress) {
  const std::string name = path.toStdString();
  RegularFile file(path, Operation::load);
  // Runs last, once the buffer below is freed.
  const HeapTrim trim(file.size());
  if (file.size() > largest_data_file_size) {
    throw Failure(Operation::load, name, reason::FileOverLimit{file.size(), largest_data_file_size});
  }
  {
    // The buffer is too large for the stack of a worker thread.
    const auto written_form = std::make_unique<WrittenFormReader>(file, progress);
    if (std::optional<Document> read = written_form->read()) return std::move(*read);
  }
  // Read again, from the start, by the parser.
  file.rewind();
  // Read straight into a buffer with the padding the parser needs, so the
  // bytes are not copied again; a piece at a time, each counted for the
  // parser's index while it is still in the processor's cache.
  const auto size = static_cast<std::size_t>(file.size());
  std::optional<PageBuffer> buffer;
  if (may_allocate(size + data_file_padding)) buffer.emplace(size + data_file_padding);
  if (!buffer || buffer->data() == nullptr) throw Failure(Operation::load, name, reason::NotEnoughMemoryToRead{size});
  char* const bytes = buffer->data();
  constexpr std::size_t read_piece_bytes = 256 * 1024;
  StructuralCount structurals;
  for (std::size_t done = 0; done < size;) {
    const std::size_t piece = std::min(read_piece_bytes, size - done);
    if (file.read(bytes + done, piece) != piece) throw Failure(Operation::load, name, reason::ChangedSize{});
    structurals.add(bytes + done, piece);
    done += piece;
    if (!advance(progress, done, size, ProgressUnit::bytes)) throw Stopped();
  }
  std::memset(bytes + size, 0, data_file_padding);
  return read_padded(name, bytes, size, true, structurals.count(), progress);
}

void save_data_file(const QString& path, const Document& document, Progress* progress) {
  try {
    write_safely(
        path, Operation::save,
        [&](QIODevice& file) {
          return write_data_file_text(
              document, [&file](std::string_view piece) { return write_all(file, piece); }, progress);
        },
        progress);
  } catch (const std::bad_alloc&) {
    throw Failure(Operation::save, path, reason::NotEnoughMemory{document.art_width(), document.art_height()});
  }
}

}  // namespace tesselka
