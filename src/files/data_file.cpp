#include "files/data_file.hpp"

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <QFile>
#include <QIODevice>
#include <simdjson.h>

#include "files/failure.hpp"
#include "files/safe_write.hpp"

namespace tesselka {

namespace {

// The largest width or height a file may give: the largest side an exported
// image can have.
constexpr std::int64_t largest_side = 65535;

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

static_assert(data_file_padding >= simdjson::SIMDJSON_PADDING);

// The parser keeps its buffers between loads: allocating them afresh costs
// more than parsing the largest file.
simdjson::dom::parser& reused_parser() {
  thread_local simdjson::dom::parser parser;
  return parser;
}

class Reader {
 public:
  explicit Reader(std::string_view file_name) : file_name_(file_name) {}

  [[noreturn]] void refuse(const std::string& reason) const {
    throw Failure(failure_prefix("load", file_name_) + reason);
  }

  PictureFile read(const simdjson::dom::element& root) const {
    simdjson::dom::array top;
    if (root.get_array().get(top) != simdjson::SUCCESS) {
      refuse("the file holds " + describe(root) + ", expected an array of width, height, cells and background");
    }
    if (top.size() != 4) {
      refuse("the top-level array has " + std::to_string(top.size()) +
             " elements, expected 4 (width, height, cells, background)");
    }
    const int width = side(top.at(0).value_unsafe(), "width");
    const int height = side(top.at(1).value_unsafe(), "height");
    // The background first: it is cheap to check, and a bad one should not
    // wait for a million cells.
    const ColorText bg_color = color(top.at(3).value_unsafe(), "the background colour");
    return {cells(top.at(2).value_unsafe(), width, height), bg_color};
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

  // A short description of a value for messages.
  static std::string describe(const simdjson::dom::element& value) {
    using simdjson::dom::element_type;
    switch (value.type()) {
      case element_type::ARRAY: return "an array";
      case element_type::OBJECT: return "an object";
      case element_type::STRING: return "the text \"" + shown_text(value.get_string().value_unsafe()) + "\"";
      case element_type::INT64: return "the number " + std::to_string(value.get_int64().value_unsafe());
      case element_type::UINT64: return "the number " + std::to_string(value.get_uint64().value_unsafe());
      case element_type::DOUBLE: return "a number with a fraction or exponent";
      case element_type::BOOL: return value.get_bool().value_unsafe() ? "true" : "false";
      case element_type::NULL_VALUE: return "null";
    }
    return "an unknown value";
  }

  int side(const simdjson::dom::element& value, const char* name) const {
    if (value.type() == simdjson::dom::element_type::INT64) {
      const std::int64_t n = value.get_int64().value_unsafe();
      if (n >= 1 && n <= largest_side) return static_cast<int>(n);
    }
    refuse(std::string(name) + " is " + describe(value) + ", expected a whole number from 1 to 65535");
  }

  ColorText color(const simdjson::dom::element& value, const std::string& name) const {
    std::string_view text;
    if (value.get_string().get(text) == simdjson::SUCCESS) {
      if (const std::optional<ColorText> parsed = ColorText::parse(text)) return *parsed;
    }
    refuse(name + " is " + describe(value) + ", expected a colour text such as \"#1a2b3c\"");
  }

  ArtData cells(const simdjson::dom::element& value, int width, int height) const {
    simdjson::dom::array rows;
    if (value.get_array().get(rows) != simdjson::SUCCESS) {
      refuse("the cells are " + describe(value) + ", expected an array of rows");
    }
    // The whole shape is checked before the grid is allocated, so a file
    // cannot ask for more memory than its own cells take.
    if (rows.size() != static_cast<std::size_t>(height)) {
      refuse("there are " + std::to_string(rows.size()) + " rows, expected " + std::to_string(height));
    }
    int r = 0;
    for (const simdjson::dom::element row : rows) {
      ++r;
      simdjson::dom::array cells;
      if (row.get_array().get(cells) != simdjson::SUCCESS) {
        refuse("row " + std::to_string(r) + " is " + describe(row) + ", expected an array of cells");
      }
      if (cells.size() != static_cast<std::size_t>(width)) {
        refuse("row " + std::to_string(r) + " has " + std::to_string(cells.size()) + " cells, expected " +
               std::to_string(width));
      }
    }

    // Filled in order, so the grid is never cleared first.
    std::vector<std::uint32_t> art_cells;
    art_cells.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    r = 0;
    for (const simdjson::dom::element row : rows) {
      const simdjson::dom::array cells = row.get_array().value_unsafe();
      int c = 0;
      for (const simdjson::dom::element cell : cells) {
        art_cells.push_back(cell_bits(cell, c, r));
        ++c;
      }
      ++r;
    }
    return ArtData(width, height, std::move(art_cells));
  }

  std::uint32_t cell_bits(const simdjson::dom::element& cell, int c, int r) const {
    std::string_view text;
    if (cell.get_string().get(text) == simdjson::SUCCESS) {
      if (const std::optional<ColorText> parsed = ColorText::parse(text)) return parsed->packed();
    } else if (cell.type() == simdjson::dom::element_type::INT64 && cell.get_int64().value_unsafe() == 0) {
      return ArtData::empty_cell;
    }
    // Counted from 1 in messages, as a person counts rows and columns.
    refuse("the cell in row " + std::to_string(r + 1) + ", column " + std::to_string(c + 1) + " is " +
           describe(cell) + ", expected 0 or a colour text such as \"#1a2b3c\"");
  }

  std::string_view file_name_;
};

std::string parse_error_reason(simdjson::error_code error) {
  switch (error) {
    case simdjson::EMPTY: return "the file is empty";
    case simdjson::UTF8_ERROR: return "the file is not UTF-8 text";
    case simdjson::DEPTH_ERROR: return "the file nests arrays or objects too deeply";
    case simdjson::NUMBER_ERROR: return "the file holds a number that is out of range";
    case simdjson::CAPACITY:
    case simdjson::MEMALLOC: return "the file is too large";
    default: return std::string("the file is not valid JSON (") + simdjson::error_message(error) + ")";
  }
}

PictureFile read_padded(std::string_view file_name, const char* bytes, std::size_t size, bool padded) {
  simdjson::dom::element root;
  const simdjson::error_code error = reused_parser().parse(bytes, size, !padded).get(root);
  const Reader reader(file_name);
  if (error != simdjson::SUCCESS) reader.refuse(parse_error_reason(error));
  return reader.read(root);
}

}  // namespace

std::string data_file_text(const ArtData& art_data, ColorText bg_color) {
  const int width = art_data.width();
  const int height = art_data.height();
  std::size_t painted = 0;
  for (int r = 0; r < height; ++r) {
    const std::uint32_t* row = art_data.row(r);
    for (int c = 0; c < width; ++c) painted += row[c] != ArtData::empty_cell;
  }
  const std::string sizes = std::to_string(width) + ", " + std::to_string(height) + ", ";
  const std::size_t cells = static_cast<std::size_t>(width) * height;
  // "[" sizes "[" rows "], " bg "]"; a row is "[" cells "]"; cells and rows
  // are joined by separators.
  const std::size_t length = 1 + sizes.size() + 1 + (cells - painted) + painted * quoted_color_length +
                             (cells - height) * separator.size() + height * 2 + (height - 1) * separator.size() +
                             1 + separator.size() + quoted_color_length + 1;

  std::string text(length, '\0');
  char* out = text.data();
  *out++ = '[';
  out = append(out, sizes);
  *out++ = '[';
  for (int r = 0; r < height; ++r) {
    if (r > 0) out = append(out, separator);
    *out++ = '[';
    const std::uint32_t* row = art_data.row(r);
    for (int c = 0; c < width; ++c) {
      if (c > 0) out = append(out, separator);
      if (row[c] == ArtData::empty_cell) {
        *out++ = '0';
      } else {
        out = append_quoted(out, ColorText::from_packed(row[c]));
      }
    }
    *out++ = ']';
  }
  *out++ = ']';
  out = append(out, separator);
  out = append_quoted(out, bg_color);
  *out++ = ']';
  return text;
}

PictureFile read_data_file(std::string_view file_name, std::string_view bytes) {
  return read_padded(file_name, bytes.data(), bytes.size(), false);
}

PictureFile read_padded_data_file(std::string_view file_name, std::string_view bytes) {
  return read_padded(file_name, bytes.data(), bytes.size(), true);
}

PictureFile load_data_file(const QString& path) {
  const std::string name = path.toStdString();
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) throw Failure(failure_prefix("load", name) + file.errorString().toStdString());
  // Read straight into a buffer with the padding the parser needs, so the
  // bytes are not copied again.
  const qint64 size = file.size();
  std::unique_ptr<char[]> buffer;
  try {
    buffer.reset(new char[static_cast<std::size_t>(size) + data_file_padding]);
  } catch (const std::bad_alloc&) {
    throw Failure(failure_prefix("load", name) + "the file is too large");
  }
  const qint64 read = file.read(buffer.get(), size);
  if (read != size || size < 0) {
    throw Failure(failure_prefix("load", name) +
                  (read < 0 ? file.errorString().toStdString() : "the file changed size while it was read"));
  }
  std::memset(buffer.get() + size, 0, data_file_padding);
  return read_padded_data_file(name, {buffer.get(), static_cast<std::size_t>(size)});
}

void save_data_file(const QString& path, const ArtData& art_data, ColorText bg_color) {
  const std::string text = data_file_text(art_data, bg_color);
  write_safely(path, "save", [&text](QIODevice& file) { return write_all(file, text); });
}

}  // namespace tesselka
