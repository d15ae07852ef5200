#pragma once

#include <QString>

namespace tesselka {

// `text` made ready for a message window that wraps its lines: Japanese has
// no spaces, and the toolkit would otherwise break a line between any two
// characters, inside a word ("…必要があり" / "ます。"). Lines may then break
// only between phrases (after "、", "。", "：", a closing bracket or a
// particle that ends a phrase, before an opening bracket), at spaces, where
// the text has its own line breaks, and after each "/" of a path. Every other
// pair of characters is held together by an invisible word joiner (U+2060),
// and each allowed break is made explicit with a zero-width space (U+200B), so
// the visible text is unchanged.
QString phrase_wrapped(const QString& text);

}  // namespace tesselka
