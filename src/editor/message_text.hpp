#pragma once

#include <QString>

class QFont;
class QFontMetricsF;

namespace tesselka {

// `text` made ready for a message window that wraps its lines: Japanese has
// no spaces, and the toolkit would otherwise break a line between any two
// characters, inside a word ("…必要があり" / "ます。"). Lines may then break
// only between phrases (after "、", "。", "：", a closing bracket or a
// particle that ends a phrase, before an opening bracket, never before the
// punctuation that closes a phrase), at spaces between words (a space beside
// a number or inside a Japanese phrase holds: "終了コード 1 で"), where the
// text has its own line breaks, and in names after each "/" and after "_",
// "-" or "." between two words. Every other pair of characters is held
// together by an invisible word joiner (U+2060), a space that holds becomes
// a no-break space (U+00A0), and each allowed break is made explicit with a
// zero-width space (U+200B), so the text looks the same.
QString phrase_wrapped(const QString& text);

// The same, for lines at most `line_width` wide in the font of `metrics`: a
// run between two allowed breaks that is wider than that (a long name) may
// break anywhere, so that every character of it shows.
QString phrase_wrapped(const QString& text, const QFontMetricsF& metrics, qreal line_width);

// The font for a text in Japanese: `font` where it has the Japanese letters
// itself, else a Japanese font at its size. Under a locale that is not
// Japanese the desktop's font often has none: the letters then come from
// another font than the digits and spaces beside them, which sit apart
// ("要素が 2 個").
QFont japanese_text_font(const QFont& font);

}  // namespace tesselka
