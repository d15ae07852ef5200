#include "data_file_check.hpp"

#include <cstddef>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

#include <QString>
#include <simdjson.h>

#include "files/data_file.hpp"
#include "files/failure.hpp"

namespace tesselka {

namespace {

// Reads the exact written form from left to right; every step either takes
// what it expects and moves on, or fails and leaves the rest unread.
class FormCursor {
 public:
  explicit FormCursor(std::string_view text) : text_(text) {}

  bool take(std::string_view token) {
    if (!text_.substr(position_).starts_with(token)) return false;
    position_ += token.size();
    return true;
  }

  // A width or height: 1 to the largest side a data file may give, in
  // decimal, no sign, no leading zero.
  std::optional<long> side() {
    const std::size_t start = position_;
    while (position_ < text_.size() && is_digit(text_[position_])) ++position_;
    const std::string_view digits = text_.substr(start, position_ - start);
    if (digits.empty() || digits.size() > 5 || digits[0] == '0') return std::nullopt;
    long value = 0;
    for (const char d : digits) value = value * 10 + (d - '0');
    if (value > largest_data_file_side) return std::nullopt;
    return value;
  }

  // "#" and six hex digits, in quotes.
  bool quoted_color() {
    if (!take("\"#")) return false;
    for (int i = 0; i < 6; ++i) {
      if (position_ >= text_.size() || !is_hex_digit(text_[position_])) return false;
      ++position_;
    }
    return take("\"");
  }

  bool cell() { return take("0") || quoted_color(); }

  bool at_end() const { return position_ == text_.size(); }

 private:
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }
  static bool is_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

  std::string_view text_;
  std::size_t position_ = 0;
};

// A text for a fault message: its start, with bytes outside printable ASCII
// as \xNN, so the message stays one readable line.
std::string shown(std::string_view text) {
  constexpr std::size_t longest = 80;
  std::string out;
  for (const char c : text.substr(0, longest)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f) {
      out += c;
    } else {
      constexpr char digits[] = "0123456789abcdef";
      out += "\\x";
      out += digits[byte >> 4];
      out += digits[byte & 0xf];
    }
  }
  if (text.size() > longest) out += "... (" + std::to_string(text.size()) + " bytes)";
  return out;
}

// The text of a cell for messages: its colour text, or 0 when empty.
std::string cell_text(const std::optional<ColorText>& cell) { return cell ? cell->text() : "0"; }

// How `second` differs from `first`, or nothing when they are the same
// picture: the same size, every cell the same colour text in the same letter
// case, and the same background.
std::string picture_difference(const Document& first, const Document& second) {
  const ArtData& a = first.art_data;
  const ArtData& b = second.art_data;
  if (a.width() != b.width() || a.height() != b.height()) {
    return "size " + std::to_string(a.width()) + "x" + std::to_string(a.height()) + " became " +
           std::to_string(b.width()) + "x" + std::to_string(b.height());
  }
  for (int row = 0; row < a.height(); ++row) {
    for (int column = 0; column < a.width(); ++column) {
      const std::optional<ColorText> before = a.at({column, row}).color();
      const std::optional<ColorText> after = b.at({column, row}).color();
      if (before != after) {
        return "cell (" + std::to_string(column) + ", " + std::to_string(row) + ") " + cell_text(before) + " became " +
               cell_text(after);
      }
    }
  }
  if (first.bg_color != second.bg_color) {
    return "background " + first.bg_color.text() + " became " + second.bg_color.text();
  }
  return {};
}

// What one read gave: a picture, a refusal's message, or a fault (anything
// thrown that is not a Failure).
struct ReadResult {
  std::optional<Document> picture;
  std::string message;
  std::string fault;
};

template <typename Read>
ReadResult read_with(Read read) {
  ReadResult result;
  try {
    result.picture = read();
  } catch (const Failure& failure) {
    result.message = failure.what();
  } catch (const std::exception& error) {
    result.fault = std::string("threw an exception that is not a Failure: ") + error.what();
  } catch (...) {
    result.fault = "threw something that is not a std::exception";
  }
  return result;
}

// What is wrong with a refusal's message, or nothing.
std::string message_fault(const std::string& message) {
  const std::string prefix = "cannot load '" + std::string(data_file_check_name) + "': ";
  if (!message.starts_with(prefix)) return "the message does not start \"" + prefix + "\": " + shown(message);
  if (message.size() == prefix.size()) return "the message gives no reason: " + shown(message);
  if (message.find_first_of("\n\r") != std::string::npos) return "the message is not one line: " + shown(message);
  return {};
}

// The reason of a refusal: its message after "cannot load '<name>': ".
std::string_view reason_of(const std::string& message) {
  const std::size_t end_of_name = message.find("': ");
  return end_of_name == std::string::npos ? std::string_view(message)
                                          : std::string_view(message).substr(end_of_name + 3);
}

// Reads `bytes` from a file, as the editor loads one: through the reader of
// the written form (with any white space) where it takes them, the parser
// otherwise. The file
// is one memory-backed file for the whole run, reached by its /proc path.
ReadResult read_from_file(std::string_view bytes) {
  static const int file = memfd_create("input.json", MFD_CLOEXEC);
  if (file < 0 || ftruncate(file, 0) != 0 ||
      pwrite(file, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
    ReadResult result;
    result.fault = "could not make the file to load";
    return result;
  }
  return read_with([] { return load_data_file(QStringLiteral("/proc/self/fd/%1").arg(file)); });
}

std::string check(std::string_view bytes, bool& accepted) {
  const ReadResult direct = read_with([bytes] { return read_data_file(data_file_check_name, bytes); });
  if (!direct.fault.empty()) return "read_data_file " + direct.fault;

  // The padded copy lives in a buffer of exactly its size, so reading past
  // the padding is caught by the address sanitizer. The padding holds text
  // that would change the result if it were taken as part of the file.
  const std::size_t size = bytes.size();
  const std::unique_ptr<char[]> padded(new char[size + data_file_padding]);
  if (size > 0) std::memcpy(padded.get(), bytes.data(), size);
  constexpr std::string_view filler = ", \"#000000\"]]0 ";
  for (std::size_t i = 0; i < data_file_padding; ++i) padded[size + i] = filler[i % filler.size()];
  const ReadResult in_place = read_with([&padded, size] {
    return read_padded_data_file(data_file_check_name, {padded.get(), size});
  });
  if (!in_place.fault.empty()) return "read_padded_data_file " + in_place.fault;

  // Loading from a file gives the same picture, or the same reason.
  const ReadResult from_file = read_from_file(bytes);
  if (!from_file.fault.empty()) return "load_data_file " + from_file.fault;
  if (from_file.picture.has_value() != direct.picture.has_value()) {
    return from_file.picture ? "load_data_file accepts what read_data_file refuses: " + shown(direct.message)
                             : "load_data_file refuses what read_data_file accepts: " + shown(from_file.message);
  }
  if (!from_file.picture && reason_of(from_file.message) != reason_of(direct.message)) {
    return "loading the file refuses for another reason: " + shown(from_file.message) + " / " + shown(direct.message);
  }
  if (from_file.picture) {
    if (std::string difference = picture_difference(*direct.picture, *from_file.picture); !difference.empty()) {
      return "load_data_file gives another picture: " + difference;
    }
  }

  const bool written_form = is_written_form(bytes);
  accepted = direct.picture.has_value();
  if (!accepted) {
    if (in_place.picture) return "read_padded_data_file accepts what read_data_file refuses: " + direct.message;
    if (direct.message != in_place.message) {
      return "the two reads refuse with different messages: " + shown(direct.message) + " / " + shown(in_place.message);
    }
    if (written_form) return "a text in the exact written form is refused: " + shown(direct.message);
    return message_fault(direct.message);
  }
  if (!in_place.picture) return "read_padded_data_file refuses what read_data_file accepts: " + in_place.message;
  // The reader walks the text lazily; whatever it accepts must still be
  // JSON, as a parser that checks the whole document first sees it.
  simdjson::dom::parser whole_document_parser;
  if (const simdjson::error_code error = whole_document_parser.parse(bytes.data(), bytes.size()).error()) {
    return std::string("the reader accepts a text that is not valid JSON (") + simdjson::error_message(error) + ")";
  }
  if (std::string difference = picture_difference(*direct.picture, *in_place.picture); !difference.empty()) {
    return "read_padded_data_file gives another picture: " + difference;
  }

  const std::string text = data_file_text(*direct.picture);
  if (!is_written_form(text)) return "the written text is not in the exact written form: " + shown(text);
  const ReadResult again = read_with([&text] { return read_data_file(data_file_check_name, text); });
  if (!again.fault.empty()) return "reading the written text " + again.fault;
  if (!again.picture) return "the written text is refused: " + shown(again.message);
  if (std::string difference = picture_difference(*direct.picture, *again.picture); !difference.empty()) {
    return "the written text reads back as another picture: " + difference;
  }
  if (written_form && text != bytes) {
    return "a text in the exact written form is written back as another text: " + shown(text);
  }
  return {};
}

}  // namespace

InputCheck check_data_file_input(std::string_view bytes) {
  InputCheck result;
  try {
    result.fault = check(bytes, result.accepted);
  } catch (const std::exception& error) {
    result.fault = std::string("writing the picture threw: ") + error.what();
  }
  return result;
}

bool is_written_form(std::string_view text) {
  FormCursor in(text);
  if (!in.take("[")) return false;
  const std::optional<long> width = in.side();
  if (!width || !in.take(", ")) return false;
  const std::optional<long> height = in.side();
  if (!height || !in.take(", [")) return false;
  // Every step takes at least one character, so a short text ends these
  // loops long before a large width or height would.
  for (long row = 0; row < *height; ++row) {
    if (row > 0 && !in.take(", ")) return false;
    if (!in.take("[")) return false;
    for (long column = 0; column < *width; ++column) {
      if (column > 0 && !in.take(", ")) return false;
      if (!in.cell()) return false;
    }
    if (!in.take("]")) return false;
  }
  return in.take("], ") && in.quoted_color() && in.take("]") && in.at_end();
}

}  // namespace tesselka
