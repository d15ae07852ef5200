#include "editor/message_text.hpp"

namespace tesselka {

namespace {

constexpr char16_t word_joiner = u'\u2060';
constexpr char16_t zero_width_space = u'\u200b';

bool is_space(char16_t c) { return c == u' ' || c == u'\n' || c == u'\t' || c == u'\u3000'; }
bool is_ascii(char16_t c) { return c < 0x80; }
bool is_katakana(char16_t c) { return c >= 0x30a0 && c <= 0x30ff; }
bool is_kanji(char16_t c) { return (c >= 0x4e00 && c <= 0x9fff) || (c >= 0x3400 && c <= 0x4dbf); }

// After these a new phrase starts: punctuation that closes a clause, a
// closing bracket, a label's colon and a path's separator.
bool ends_phrase(char16_t c) { return c == u'、' || c == u'。' || c == u'：' || c == u'）' || c == u'」' || c == u'/'; }
bool starts_phrase(char16_t c) { return c == u'（' || c == u'「'; }

// Particles that end a phrase when a word in kanji or katakana follows
// ("ファイルを|保存", "ディスクの|空き容量"); a kana that follows is part of
// the same word ("表示でき…", "あります").
bool is_particle(char16_t c) {
  return c == u'を' || c == u'が' || c == u'で' || c == u'に' || c == u'は' || c == u'の' || c == u'と' || c == u'も' ||
         c == u'へ' || c == u'や' || c == u'か';
}

bool may_break_between(char16_t before, char16_t after) {
  if (ends_phrase(before) || starts_phrase(after)) return true;
  return is_particle(before) && (is_kanji(after) || is_katakana(after));
}

}  // namespace

QString phrase_wrapped(const QString& text) {
  QString wrapped;
  wrapped.reserve(text.size() * 2);
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    wrapped += QChar(c);
    if (i + 1 == text.size()) break;
    const char16_t next = text[i + 1].unicode();
    // Spaces and line breaks are breaks of their own; ASCII words and
    // numbers already keep together. Nothing goes inside a character (a
    // surrogate pair, a base and its combining mark).
    if (is_space(c) || is_space(next)) continue;
    if (QChar::isHighSurrogate(c) || QChar::isLowSurrogate(next) || QChar(next).isMark()) continue;
    if (may_break_between(c, next)) {
      wrapped += QChar(zero_width_space);
    } else if (!(is_ascii(c) && is_ascii(next)) || c == u'-') {
      // ASCII words keep together of themselves, but for a break after a
      // hyphen ("UTF-8", "tesselka-Xy12ab").
      wrapped += QChar(word_joiner);
    }
  }
  return wrapped;
}

}  // namespace tesselka
