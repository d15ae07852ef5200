#include "editor/message_text.hpp"

#include <vector>

#include <QFont>
#include <QFontMetricsF>
#include <QRawFont>

namespace tesselka {

namespace {

constexpr char16_t word_joiner = u'\u2060';
constexpr char16_t zero_width_space = u'\u200b';
constexpr char16_t no_break_space = u'\u00a0';

bool is_line_end(char16_t c) { return c == u'\n' || c == QChar::LineSeparator; }
bool is_space(char16_t c) { return c == u' ' || c == u'\t' || c == u'\u3000' || is_line_end(c); }
bool is_ascii(char16_t c) { return c < 0x80; }
bool is_digit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool is_hiragana(char16_t c) { return c >= 0x3040 && c <= 0x309f; }
bool is_katakana(char16_t c) { return c >= 0x30a0 && c <= 0x30ff; }
bool is_kanji(char16_t c) { return (c >= 0x4e00 && c <= 0x9fff) || (c >= 0x3400 && c <= 0x4dbf); }
// Japanese letters and punctuation, full-width forms, and the halves of a
// character beyond the first 65536 (most are kanji).
bool is_japanese(char16_t c) {
  return is_hiragana(c) || is_katakana(c) || is_kanji(c) || (c >= 0x3000 && c <= 0x303f) ||
         (c >= 0xff00 && c <= 0xffef) || QChar::isSurrogate(c);
}

// After these a new phrase starts: punctuation that closes a clause, a
// closing bracket, a label's colon and a path's separator.
bool ends_phrase(char16_t c) { return c == u'、' || c == u'。' || c == u'：' || c == u'）' || c == u'」' || c == u'/'; }
bool starts_phrase(char16_t c) { return c == u'（' || c == u'「'; }
// Punctuation that belongs to the phrase before it and never starts a line.
bool closes_phrase(char16_t c) { return c == u'、' || c == u'。' || c == u'）' || c == u'」'; }

// Particles that end a phrase when a word in kanji or katakana follows
// ("ファイルを|保存", "ディスクの|空き容量"); a kana that follows is part of
// the same word ("表示でき…", "あります").
bool is_particle(char16_t c) {
  return c == u'を' || c == u'が' || c == u'で' || c == u'に' || c == u'は' || c == u'の' || c == u'と' || c == u'も' ||
         c == u'へ' || c == u'や' || c == u'か';
}

bool is_letter_or_digit(char16_t c) { return QChar(c).isLetterOrNumber() || QChar::isSurrogate(c); }

// What goes between two characters.
enum class Gap {
  inside,  // inside one character (a surrogate pair, a base and its mark): nothing, ever
  free,    // nothing: the toolkit's own rules hold (between ASCII letters, around spaces)
  held,    // a word joiner (after a space: a no-break space in its place): no line breaks here
  open,    // a zero-width space: a line may break here
};

Gap gap_between(const QString& text, qsizetype i) {
  const char16_t c = text[i].unicode();
  const char16_t next = text[i + 1].unicode();
  if (QChar::isHighSurrogate(c) || QChar::isLowSurrogate(next) || QChar(next).isMark()) return Gap::inside;
  if (is_space(next) || is_line_end(c)) return Gap::free;
  if (c != u' ' && is_space(c)) return Gap::free;
  if (c == u' ') {
    // A space beside a number, or before a word in Japanese, stays with the
    // phrase it is part of ("終了コード 1 で", "最大 739 MB です"), unless a
    // phrase ends before it ("要素が|2 個"): it becomes a no-break space,
    // which looks the same (the toolkit breaks at every other space, joiner
    // or not). Spaces between Latin words break as usual.
    const char16_t before = i > 0 ? text[i - 1].unicode() : u' ';
    const bool phrase_ended = is_particle(before) || ends_phrase(before) || is_space(before);
    const bool inside_phrase = is_japanese(next) || ((is_digit(before) || is_digit(next)) && !phrase_ended) ||
                               (is_japanese(before) && !phrase_ended);
    return inside_phrase ? Gap::held : Gap::free;
  }
  if ((ends_phrase(c) || starts_phrase(next)) && !closes_phrase(next)) return Gap::open;
  if (is_particle(c) && (is_kanji(next) || is_katakana(next))) return Gap::open;
  // In a name, after a separator between two words ("drafts/|a_|very_|long-|
  // name.|json"), but not inside "UTF-8".
  if ((c == u'_' || c == u'-' || c == u'.') && i > 0 && is_letter_or_digit(text[i - 1].unicode()) &&
      QChar(next).isLetter()) {
    return Gap::open;
  }
  // ASCII words keep together of themselves, but for a break after a
  // hyphen ("UTF-8").
  if (!(is_ascii(c) && is_ascii(next)) || c == u'-') return Gap::held;
  return Gap::free;
}

QString wrapped(const QString& text, const QFontMetricsF* metrics, qreal line_width) {
  if (text.isEmpty()) return text;
  std::vector<Gap> gaps(static_cast<std::size_t>(text.size() - 1));
  for (qsizetype i = 0; i + 1 < text.size(); ++i) gaps[static_cast<std::size_t>(i)] = gap_between(text, i);

  // A run between two places where a line may break that is wider than a
  // line may break anywhere, so that all of it shows.
  if (metrics != nullptr) {
    const auto may_break_after = [&](qsizetype i) {
      const Gap gap = gaps[static_cast<std::size_t>(i)];
      return gap == Gap::open || (is_space(text[i].unicode()) && gap != Gap::held) ||
             is_line_end(text[i + 1].unicode());
    };
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
      if (i + 1 < text.size() && !may_break_after(i)) continue;
      if (metrics->horizontalAdvance(text.mid(start, i + 1 - start)) > line_width) {
        for (qsizetype j = start; j < i; ++j) {
          Gap& gap = gaps[static_cast<std::size_t>(j)];
          if (gap != Gap::inside && !is_space(text[j].unicode()) && !is_space(text[j + 1].unicode())) gap = Gap::open;
        }
      }
      start = i + 1;
    }
  }

  QString marked;
  marked.reserve(text.size() * 2);
  for (qsizetype i = 0; i < text.size(); ++i) {
    const Gap gap = i + 1 < text.size() ? gaps[static_cast<std::size_t>(i)] : Gap::free;
    if (text[i] == u' ' && gap == Gap::held) {
      marked += QChar(no_break_space);
      continue;
    }
    marked += text[i];
    if (gap == Gap::held) marked += QChar(word_joiner);
    if (gap == Gap::open) marked += QChar(zero_width_space);
  }
  return marked;
}

}  // namespace

QFont japanese_text_font(const QFont& font) {
  if (QRawFont::fromFont(font).supportsCharacter(QChar(u'あ'))) return font;
  QFont japanese = font;
  QStringList families = font.families();
  if (families.isEmpty()) families << font.family();
  families.prepend(QStringLiteral("Noto Sans CJK JP"));
  japanese.setFamilies(families);
  return japanese;
}

QString phrase_wrapped(const QString& text) { return wrapped(text, nullptr, 0); }

QString phrase_wrapped(const QString& text, const QFontMetricsF& metrics, qreal line_width) {
  return wrapped(text, &metrics, line_width);
}

}  // namespace tesselka
