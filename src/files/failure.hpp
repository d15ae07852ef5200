#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

class QString;

namespace tesselka {

// What the person asked for when something failed.
enum class Operation { load, save, export_image, show };

// A value found in a data file where another was expected, as a message
// names it.
struct FoundValue {
  enum class Kind { text, integer, fraction, number, truth, falsehood, null, array, object, unknown };
  Kind kind = Kind::unknown;
  // For text: the text as shown, cut after a few characters, control
  // characters as "?". For integer: its decimal digits.
  std::string shown;
};

// An error the operating system or a library reported, such as "No space
// left on device". `number` is its errno value when known, else 0.
struct SystemError {
  int number = 0;
  // In English, for the standard-error line, whatever the locale and Qt's
  // translations: the system's words where the number is known, Qt's
  // English words for its own texts, and a plain statement that there are
  // none for a text in another language.
  std::string text;
  // As the system or Qt gave it, in the person's language where they have
  // translated it.
  std::string local_text;

  // From an errno value: the system's own text for it.
  static SystemError from_number(int number);
  // From a text that Qt or the C library made of an errno value
  // (QFile::errorString() and the like), in English or translated: the
  // number is recovered from it. A text of Qt's own that has no number
  // ("Unknown error") gets Qt's English words back.
  static SystemError from_text(const QString& text);
};

// Why an operation failed, with the values the messages name. Every message
// the program makes itself is one of these.
namespace reason {
// The data file's text.
struct EmptyFile {};
struct NotUtf8 {};
struct TooDeep {};
struct NumberOutOfRange {};
struct FileTooLarge {};
// Larger than any data file of the largest picture can be; sizes in bytes.
struct FileOverLimit {
  std::uint64_t size = 0;
  std::uint64_t largest = 0;
};
// More values and separators than a data file of the largest picture, whose
// sides are `largest_side`, holds.
struct TooManyValues {
  int largest_side = 0;
};
struct ChangedSize {};
struct NotJson {
  std::string detail;  // the parser's own words
};
// The data file's contents; rows and columns count from 1.
struct NotAnArray {
  FoundValue found;
};
struct ElementCount {
  std::size_t elements = 0;
};
struct BadSide {
  enum class Side { width, height } side = Side::width;
  FoundValue found;
  int largest = 0;  // the largest side a data file may give
};
struct BadBackground {
  FoundValue found;
};
struct CellsNotRows {
  FoundValue found;
};
struct RowNotCells {
  int row = 0;
  FoundValue found;
};
struct RowCount {
  int rows = 0;
  int expected = 0;
};
struct RowLength {
  int row = 0;
  int cells = 0;
  int expected = 0;
};
struct BadCell {
  int row = 0;
  int column = 0;
  FoundValue found;
};
// The file or folder.
struct IsFolder {};
struct NotRegularFile {};
struct UnknownExtension {};
struct NoPrivateFolder {
  SystemError error;
};
struct System {
  SystemError error;
};
struct Encoder {
  std::string text;  // the encoder's own words
};
// Memory for a picture of this size, in cells, could not be had.
struct NotEnoughMemory {
  int width = 0;
  int height = 0;
};
// Memory to read a file of this size, in bytes, could not be had (before
// the file has told its picture's size).
struct NotEnoughMemoryToRead {
  std::uint64_t size = 0;
};
}  // namespace reason

using Reason =
    std::variant<reason::EmptyFile, reason::NotUtf8, reason::TooDeep, reason::NumberOutOfRange, reason::FileTooLarge,
                 reason::FileOverLimit, reason::TooManyValues, reason::ChangedSize, reason::NotJson, reason::NotAnArray,
                 reason::ElementCount, reason::BadSide, reason::BadBackground, reason::CellsNotRows,
                 reason::RowNotCells, reason::RowCount, reason::RowLength, reason::BadCell, reason::IsFolder,
                 reason::NotRegularFile, reason::UnknownExtension, reason::NoPrivateFolder, reason::System,
                 reason::Encoder, reason::NotEnoughMemory, reason::NotEnoughMemoryToRead>;

// The two wordings of every reason the program gives: English for the
// standard-error line, Japanese for the message window. The file's and the
// image's reasons are worded here; other layers word their own reasons with
// overloads of the same two functions beside their reason types.
std::string english_reason(const Reason& why);
std::string japanese_reason(const Reason& why);

// A reason a Failure can carry: one with both wordings. A reason that lacks
// one does not compile where it is thrown.
template <typename R>
concept WordedReason = requires(const R& why) {
  { english_reason(why) } -> std::convertible_to<std::string>;
  { japanese_reason(why) } -> std::convertible_to<std::string>;
};

// The one failure the program reports to the person: what failed, the file
// (empty when none is concerned) and the reason, worded when it is made.
// what() is the English line for standard error, such as "cannot load
// 'x.json': row 3 has 15 cells, expected 16"; japanese_text() is what the
// message window shows.
class Failure : public std::runtime_error {
 public:
  template <WordedReason R>
  Failure(Operation operation, std::string file, const R& why)
      : Failure(operation, std::move(file), english_reason(why), japanese_reason(why)) {}
  template <WordedReason R>
  Failure(Operation operation, const QString& file, const R& why) : Failure(operation, utf8(file), why) {}
  template <WordedReason R>
  Failure(Operation operation, const char* file, const R& why) : Failure(operation, std::string(file), why) {}

  Operation operation() const noexcept { return operation_; }
  const std::string& file() const noexcept { return file_; }
  // The reason alone, in Japanese.
  const std::string& japanese_reason_text() const noexcept { return japanese_reason_; }

 private:
  Failure(Operation operation, std::string file, const std::string& english_reason, std::string japanese_reason);
  static std::string utf8(const QString& text);

  Operation operation_;
  std::string file_;
  std::string japanese_reason_;
};

// The failure in Japanese, as the person sees it: what failed, the file and
// the reason, each on a line of its own. UTF-8.
std::string japanese_text(const Failure& failure);

// `text` with every control character written as an escape ("\n", "\x1b",
// "\u009b"), so that no name or reason can move the cursor or recolour a
// terminal, nor break a message's lines; so are the bidirectional controls
// and the characters of no width ("\u202e", "\u200b"), so that no name can
// read as another.
std::string escaped(std::string_view text);

}  // namespace tesselka
