/*
 * Words failures in two languages, English for the what() line and Japanese for the message
 * window, and cleans the names and texts that go into them. A reason struct reaches
 * english_reason() and japanese_reason() as the Reason variant, std::visit picks the overload for
 * its type, and the private Failure constructor keeps the Japanese sentence and builds the what()
 * line around the English one. System errors take a path of their own: SystemError is filled from
 * an errno value or by matching a text back to one, and known_errors then supplies the Japanese
 * where the number is listed. File names and system texts pass through escaped(), which leans on
 * decoded() to find characters of several bytes.
 */
#include "files/failure.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include <QString>

#include "files/qt_internals.hpp"

namespace tesselka {

namespace {

// The errors a person meets most, with the words both messages use for them.
struct KnownError {
  int number;
  // from_text() compares incoming texts with these words too, so a changed spelling alters both
  // what is printed and what is recognised.
  const char* english;  // as Qt and the C library write it in English
  const char* japanese;
};
// Searched from the top by number. Two numbers may share a Japanese text, as EACCES and EPERM do,
// because nothing looks an entry up by its Japanese words.
constexpr KnownError known_errors[] = {
    {ENOSPC, "No space left on device", "ディスクの空き容量がありません"},
    {EACCES, "Permission denied", "アクセスする権限がありません"},
    {EPERM, "Operation not permitted", "アクセスする権限がありません"},
    {ENOENT, "No such file or directory", "ファイルまたはフォルダーがありません"},
    {EROFS, "Read-only file system", "読み取り専用のファイルシステムです"},
    {EDQUOT, "Disk quota exceeded", "ディスクの使用量が上限（クォータ）を超えています"},
    {EFBIG, "File too large", "ファイルが大きすぎます"},
    {ELOOP, "Too many levels of symbolic links", "シンボリックリンクが多すぎるか、循環しています"},
};

// A null result is ordinary and callers must test for it: it covers errors outside the table, and
// also 0, which from_text() stores when it recovers no number.
const KnownError* known_error(int number) {
  for (const KnownError& known : known_errors) {
    if (known.number == number) return &known;
  }
  return nullptr;
}

// The C library's English text for an errno value, whatever the locale;
// nullptr for a number it does not know.
const char* english_error_text(int number) {
  if (const KnownError* known = known_error(number)) return known->english;
  // Unlike strerror(), this glibc function does not translate, which keeps the standard-error line
  // English in any locale.
  return strerrordesc_np(number);
}

// Above every errno value the C library knows.
constexpr int errno_values_end = 256;

std::string number_text(long long number) { return std::to_string(number); }

// A size in bytes as messages give it: whole megabytes (10^6 bytes), rounded
// up, so a file just over a limit never shows the limit's own figure.
std::string megabytes_text(std::uint64_t bytes) {
  constexpr std::uint64_t megabyte = 1'000'000;
  // Testing the remainder rounds up without adding to `bytes` first, which could overflow near the
  // top of the type. 739,000,000 bytes gives "739 MB" and 739,000,001 gives "740 MB"; 0 stays "0
  // MB".
  return std::to_string(bytes / megabyte + (bytes % megabyte != 0)) + " MB";
}

std::string picture_size_text(int width, int height) { return number_text(width) + " × " + number_text(height); }

// ---- The parts both messages share -----------------------------------------

// What failed: the verb of the English line, the heading of the Japanese text.
const char* english_verb(Operation operation) {
  // There is no default label, so a compiler that checks switches over enums can point out an
  // operation added without a verb. The return after the switch covers a value outside the
  // enumerators.
  switch (operation) {
    case Operation::load: return "load";
    case Operation::save: return "save";
    case Operation::export_image: return "export";
    case Operation::show: return "show";
  }
  return "use";
}

const char* japanese_heading(Operation operation) {
  switch (operation) {
    case Operation::load: return "データファイルを読み込めませんでした。";
    case Operation::save: return "データファイルを保存できませんでした。";
    case Operation::export_image: return "画像ファイルを書き出せませんでした。";
    case Operation::show: return "ドット絵を表示できませんでした。";
  }
  return "操作を完了できませんでした。";
}

// Gives a noun phrase that the callers set after "is", "are" or "holds", so it carries no capital
// and no full stop. A new kind needs a case here and in japanese_found().
std::string english_found(const FoundValue& found) {
  switch (found.kind) {
    case FoundValue::Kind::text: return "the text \"" + escaped(found.shown) + "\"";
    case FoundValue::Kind::integer: return "the number " + found.shown;
    // The digits are not shown here: `shown` is described only for texts and integers, so a
    // fraction is named by its kind alone.
    case FoundValue::Kind::fraction: return "a number with a fraction or exponent";
    case FoundValue::Kind::number: return "a number";
    case FoundValue::Kind::truth: return "true";
    case FoundValue::Kind::falsehood: return "false";
    case FoundValue::Kind::null: return "null";
    case FoundValue::Kind::array: return "an array";
    case FoundValue::Kind::object: return "an object";
    case FoundValue::Kind::unknown: break;
  }
  return "an unknown value";
}

// The Japanese counterpart, set before "です". Digits and Latin words end in a space to part them
// from the Japanese that follows, as in "数値 12 です"; the phrases that end in Japanese need none.
std::string japanese_found(const FoundValue& found) {
  switch (found.kind) {
    case FoundValue::Kind::text: return "文字列「" + escaped(found.shown) + "」";
    case FoundValue::Kind::integer: return "数値 " + found.shown + " ";
    case FoundValue::Kind::fraction: return "小数または指数のある数値";
    case FoundValue::Kind::number: return "数値";
    case FoundValue::Kind::truth: return "true ";
    case FoundValue::Kind::falsehood: return "false ";
    case FoundValue::Kind::null: return "null ";
    case FoundValue::Kind::array: return "配列";
    case FoundValue::Kind::object: return "オブジェクト";
    case FoundValue::Kind::unknown: break;
  }
  return "不明な値";
}

constexpr const char* english_colour_example = "a colour text such as \"#1a2b3c\"";
constexpr const char* japanese_colour_example = "「#1a2b3c」のような色の文字列";

// Prefers the table's wording, adding the full stop the table leaves out. Otherwise it takes the
// system's local text, or the English one when that is empty; these come from outside the program
// and so are escaped.
std::string japanese_system(const SystemError& error) {
  if (const KnownError* known = known_error(error.number)) return std::string(known->japanese) + "。";
  return escaped(error.local_text.empty() ? error.text : error.local_text);
}

// ---- Each reason in English, for the standard-error line, then in Japanese,
// for the message window ------------------------------------------------------

std::string english(const reason::EmptyFile&) { return "the file is empty"; }
std::string japanese(const reason::EmptyFile&) { return "ファイルが空です。"; }

std::string english(const reason::NotUtf8&) { return "the file is not UTF-8 text"; }
std::string japanese(const reason::NotUtf8&) { return "ファイルが UTF-8 のテキストではありません。"; }

std::string english(const reason::TooDeep&) { return "the file nests arrays or objects too deeply"; }
std::string japanese(const reason::TooDeep&) { return "配列やオブジェクトの入れ子が深すぎます。"; }

std::string english(const reason::NumberOutOfRange&) { return "the file holds a number that is out of range"; }
std::string japanese(const reason::NumberOutOfRange&) { return "範囲を超える数値があります。"; }

std::string english(const reason::FileTooLarge&) { return "the file is too large"; }
std::string japanese(const reason::FileTooLarge&) { return "ファイルが大きすぎます。"; }

std::string english(const reason::FileOverLimit& r) {
  return "the file is too large (" + megabytes_text(r.size) + "; a data file is at most " + megabytes_text(r.largest) +
         ")";
}
std::string japanese(const reason::FileOverLimit& r) {
  return "ファイルが大きすぎます（" + megabytes_text(r.size) + "）。データファイルは最大 " + megabytes_text(r.largest) +
         " です。";
}

std::string english(const reason::TooManyValues& r) {
  return "the file holds more values than a data file of the largest picture (" +
         picture_size_text(r.largest_side, r.largest_side) + ")";
}
std::string japanese(const reason::TooManyValues& r) {
  return "最大のドット絵（" + picture_size_text(r.largest_side, r.largest_side) +
         "）のデータファイルよりも多くの値があります。";
}

std::string english(const reason::ChangedSize&) { return "the file changed size while it was read"; }
std::string japanese(const reason::ChangedSize&) { return "読み込んでいる間にファイルの大きさが変わりました。"; }

std::string english(const reason::NotJson& r) { return "the file is not valid JSON (" + r.detail + ")"; }
// The parser's words are left out here and appear only in the English line.
std::string japanese(const reason::NotJson&) { return "ファイルが正しい JSON ではありません。"; }

std::string english(const reason::NotAnArray& r) {
  return "the file holds " + english_found(r.found) + ", expected an array of width, height, cells and background";
}
std::string japanese(const reason::NotAnArray& r) {
  return "ファイルの中身が" + japanese_found(r.found) + "です。幅、高さ、セル、背景色の配列が必要です。";
}

std::string english(const reason::ElementCount& r) {
  // number_text() takes a signed number, hence the cast from std::size_t.
  return "the top-level array has " + number_text(static_cast<long long>(r.elements)) +
         " elements, expected 4 (width, height, cells, background)";
}
std::string japanese(const reason::ElementCount& r) {
  return "いちばん外側の配列に要素が " + number_text(static_cast<long long>(r.elements)) +
         " 個あります。4 個（幅、高さ、セル、背景色）が必要です。";
}

// One reason serves both sides, and `side` picks the word. A width of 0 reads "width is the number
// 0, expected a whole number from 1 to 8192" when `largest` is 8192.
std::string english(const reason::BadSide& r) {
  return std::string(r.side == reason::BadSide::Side::width ? "width" : "height") + " is " + english_found(r.found) +
         ", expected a whole number from 1 to " + number_text(r.largest);
}
std::string japanese(const reason::BadSide& r) {
  return std::string(r.side == reason::BadSide::Side::width ? "幅" : "高さ") + "が" + japanese_found(r.found) +
         "です。1 から " + number_text(r.largest) + " までの整数が必要です。";
}

std::string english(const reason::BadBackground& r) {
  return "the background colour is " + english_found(r.found) + ", expected " + english_colour_example;
}
std::string japanese(const reason::BadBackground& r) {
  return "背景色が" + japanese_found(r.found) + "です。" + japanese_colour_example + "が必要です。";
}

std::string english(const reason::CellsNotRows& r) {
  return "the cells are " + english_found(r.found) + ", expected an array of rows";
}
std::string japanese(const reason::CellsNotRows& r) {
  return "セルが" + japanese_found(r.found) + "です。行の配列が必要です。";
}

std::string english(const reason::RowNotCells& r) {
  return "row " + number_text(r.row) + " is " + english_found(r.found) + ", expected an array of cells";
}
std::string japanese(const reason::RowNotCells& r) {
  return number_text(r.row) + " 行目が" + japanese_found(r.found) + "です。セルの配列が必要です。";
}

std::string english(const reason::RowCount& r) {
  return "there are " + number_text(r.rows) + " rows, expected " + number_text(r.expected);
}
std::string japanese(const reason::RowCount& r) {
  return "行が " + number_text(r.rows) + " 行あります。" + number_text(r.expected) + " 行必要です。";
}

std::string english(const reason::RowLength& r) {
  return "row " + number_text(r.row) + " has " + number_text(r.cells) + " cells, expected " + number_text(r.expected);
}
std::string japanese(const reason::RowLength& r) {
  return number_text(r.row) + " 行目のセルが " + number_text(r.cells) + " 個あります。" + number_text(r.expected) +
         " 個必要です。";
}

// With row 2, column 5 and a null found, this reads: the cell in row 2, column 5 is null, expected
// 0 or a colour text such as "#1a2b3c".
std::string english(const reason::BadCell& r) {
  return "the cell in row " + number_text(r.row) + ", column " + number_text(r.column) + " is " +
         english_found(r.found) + ", expected 0 or " + english_colour_example;
}
std::string japanese(const reason::BadCell& r) {
  return number_text(r.row) + " 行 " + number_text(r.column) + " 列目のセルが" + japanese_found(r.found) +
         "です。0 か" + japanese_colour_example + "が必要です。";
}

std::string english(const reason::IsFolder&) { return "it is a folder"; }
std::string japanese(const reason::IsFolder&) { return "フォルダーです。"; }

std::string english(const reason::NotRegularFile&) { return "it is not a regular file"; }
std::string japanese(const reason::NotRegularFile&) { return "通常のファイルではありません。"; }

std::string english(const reason::UnknownExtension&) { return "the name must end in .bmp, .png, .jpg or .jpeg"; }
std::string japanese(const reason::UnknownExtension&) {
  return "ファイル名は .bmp、.png、.jpg、.jpeg のどれかで終わる必要があります。";
}

std::string english(const reason::NoPrivateFolder& r) {
  return "no private temporary folder (" + escaped(r.error.text) + ")";
}
// Two sentences in a row: the first ends with its own full stop, so japanese_system() can follow
// directly.
std::string japanese(const reason::NoPrivateFolder& r) {
  return "専用の一時フォルダーを作れませんでした。" + japanese_system(r.error);
}

// The English wording reads `text`, whereas the Japanese one goes through japanese_system() and
// may use `local_text`. Swapping them would put translated words on the standard-error line.
std::string english(const reason::System& r) { return escaped(r.error.text); }
std::string japanese(const reason::System& r) { return japanese_system(r.error); }

std::string english(const reason::Encoder& r) { return escaped(r.text); }
std::string japanese(const reason::Encoder& r) { return "画像を符号化できませんでした（" + escaped(r.text) + "）。"; }

std::string english(const reason::NotEnoughMemory& r) {
  return "not enough memory for a " + picture_size_text(r.width, r.height) + " picture";
}
std::string japanese(const reason::NotEnoughMemory& r) {
  return picture_size_text(r.width, r.height) + " のドット絵に必要なメモリが足りません。";
}

std::string english(const reason::NotEnoughMemoryToRead& r) {
  return "not enough memory to read a file of " + megabytes_text(r.size);
}
std::string japanese(const reason::NotEnoughMemoryToRead& r) {
  return megabytes_text(r.size) + " のファイルを読み込むためのメモリが足りません。";
}

// Builds the line that what() returns. An empty `file` means that no file is concerned, so a
// failed show reads "cannot show the picture: " and then the reason; with a name it is quoted and
// escaped.
std::string english_text(Operation operation, const std::string& file, const std::string& why) {
  std::string text = "cannot ";
  text += english_verb(operation);
  if (file.empty()) {
    text += " the picture";
  } else {
    text += " '";
    text += escaped(file);
    text += '\'';
  }
  text += ": ";
  text += why;
  return text;
}

}  // namespace

std::string english_reason(const Reason& why) {
  // The generic lambda is compiled once for each alternative, and overload resolution does the
  // choosing. A single reason struct converts to the variant implicitly, which is how Failure's
  // constructors can pass one straight in.
  return std::visit([](const auto& r) { return english(r); }, why);
}

std::string japanese_reason(const Reason& why) {
  return std::visit([](const auto& r) { return japanese(r); }, why);
}

SystemError SystemError::from_number(int number) {
  const char* english = english_error_text(number);
  // A number the C library has no description for still gets a usable English text, such as "error
  // 4242". strerror() may reuse its buffer, so its result is copied into `local_text` at once.
  return {number, english != nullptr ? english : "error " + std::to_string(number), std::strerror(number)};
}

// Works backwards from words to a number, trying the exact match against errno texts first, then
// Qt's own texts, and last a guess from the bytes. The first match wins, and `local_text` keeps
// the incoming text in each case.
SystemError SystemError::from_text(const QString& text) {
  const std::string bytes = text.toStdString();
  // Starts at 1 because 0 means no error, and is also what this function returns for "number not
  // known".
  for (int number = 1; number < errno_values_end; ++number) {
    const char* english = english_error_text(number);
    // The errno values have gaps, and a null pointer must not reach the comparisons below.
    if (english == nullptr) continue;
    // Qt translates a few of them itself; the C library writes the others
    // in the locale's language.
    if (bytes == english || bytes == std::strerror(number) || text == qt_internals::translated_io_error(english)) {
      return {number, english, bytes};
    }
  }
  // Qt's own texts come back to English; any other text is taken as
  // English where it is ASCII.
  const QString english = qt_internals::english_file_error(text);
  // A Qt text without an errno value keeps number 0, so japanese_system() finds no table entry and
  // shows `local_text`.
  if (!english.isEmpty()) return {0, english.toStdString(), bytes};
  const bool ascii =
      std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return {0, ascii ? bytes : std::string("an error the system did not describe in English"), bytes};
}

// The base class is initialised before the members, so english_text() reads `file` while it is
// still whole; only afterwards is it moved into file_.
Failure::Failure(Operation operation, std::string file, const std::string& english_reason, std::string japanese_reason)
    : std::runtime_error(english_text(operation, file, english_reason)),
      operation_(operation),
      file_(std::move(file)),
      japanese_reason_(std::move(japanese_reason)) {}

// Kept out of the header, whose templates call it, so that the header can do with a forward
// declaration of QString.
std::string Failure::utf8(const QString& text) { return text.toStdString(); }

std::string japanese_text(const Failure& failure) {
  std::string text = japanese_heading(failure.operation());
  text += '\n';
  // Escaping keeps a name that contains a line break on its single line. When no file is concerned
  // the line is dropped altogether.
  if (!failure.file().empty()) text += "ファイル：" + escaped(failure.file()) + '\n';
  text += "理由：" + failure.japanese_reason_text();
  return text;
}

namespace {

// Characters that change how the text around them reads while showing
// nothing themselves: the bidirectional controls, which reorder what follows
// ("rlo\u202egnp.json" reads "rlonosj.png"), characters of no width, which
// make two names look alike, and the line and paragraph separators, which
// break a message's lines.
bool invisible_format_character(char32_t c) {
  return c == 0x00ad ||                   // soft hyphen
         c == 0x061c ||                   // Arabic letter mark
         c == 0x180e ||                   // Mongolian vowel separator
         (c >= 0x200b && c <= 0x200f) ||  // zero-width space, non-joiner, joiner; left-to-right and right-to-left marks
         (c >= 0x2028 && c <= 0x202e) ||  // line and paragraph separators; embeddings and overrides
         (c >= 0x2060 && c <= 0x206f) ||  // word joiner, invisible operators; isolates; deprecated formats
         c == 0xfeff;                     // zero-width no-break space (byte order mark)
}

// The code point of the UTF-8 sequence at the start of `text` and its length
// in bytes, or a length of 0 where no well-formed sequence of two to four
// bytes starts.
std::pair<char32_t, std::size_t> decoded(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // `text` must not be empty, since its first byte is read unchecked; escaped() calls this only
  // with at least one byte left.
  const unsigned char first = byte(0);
  // The lead byte tells the length. ASCII and continuation bytes (0x80 to 0xbf) both give 0,
  // meaning that no longer sequence starts here.
  const std::size_t length = first >= 0xf0 ? 4 : first >= 0xe0 ? 3 : first >= 0xc0 ? 2 : 0;
  // The size test must come before the loop, which reads `length` bytes without checking again.
  // Lead bytes above 0xf4 could only encode values past U+10FFFF.
  if (length == 0 || first > 0xf4 || text.size() < length) return {0, 0};
  // The shift leaves just the payload bits of the lead byte: 0x1f, 0x0f or 0x07 for two, three or
  // four bytes. For e2 80 ae, c starts as 2, becomes 0x80 after the second byte and 0x202e after
  // the third.
  char32_t c = first & (0x7f >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xc0) != 0x80) return {0, 0};
    c = (c << 6) | (byte(i) & 0x3f);
  }
  // The smallest value that needs each length, indexed by length. It rejects overlong forms: c0 80
  // decodes to 0, which is below 0x80. The line after it also refuses surrogates and values past
  // the end of Unicode.
  constexpr char32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < shortest[length] || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) return {0, 0};
  return {c, length};
}

}  // namespace

// Goes through the text byte by byte and replaces what must not be shown raw. A backslash is
// copied as it is, so the result is meant for reading and cannot be turned back into the original
// reliably.
std::string escaped(std::string_view text) {
  std::string out;
  // Only a starting size: an escape is longer than what it replaces, so `out` may still grow.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    char code[16];
    // The three short escapes come before the general control test, which would otherwise write a
    // line break as "\x0a".
    if (byte == '\n') {
      out += "\\n";
    } else if (byte == '\r') {
      out += "\\r";
    } else if (byte == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7f) {
      std::snprintf(code, sizeof code, "\\x%02x", byte);
      out += code;
    } else if (const auto [c, length] = decoded(text.substr(i));
               length != 0 && ((c >= 0x80 && c <= 0x9f) || invisible_format_character(c))) {
      // U+0080 to U+009F, the C1 controls, which some terminals act on
      // (CSI), and the invisible characters above.
      std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned>(c));
      out += code;
      // The loop's own increment steps over one byte, so only the others are skipped here: 2 for
      // the three bytes of U+202E. Without this its continuation bytes would be copied after the
      // escape.
      i += length - 1;
    } else {
      // A visible character of several bytes arrives here once for each byte: its continuation
      // bytes decode to length 0, so "あ" is copied unchanged in three passes.
      out += static_cast<char>(byte);
    }
  }
  return out;
}

}  // namespace tesselka
