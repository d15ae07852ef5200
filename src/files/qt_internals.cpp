/*
 * Bridges to parts of Qt that are reached by literal names: child objects, message texts, settings
 * paths and pixmap cache keys. The functions keep no state of their own, and
 * keep_no_dialog_state() alone changes something, for the whole process. Error texts take the
 * longest path: english_file_error() runs each table entry, in English and translated, through
 * english_if_matches() until one fits.
 */
#include "files/qt_internals.hpp"

#include <cstddef>

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QObject>
#include <QSettings>

namespace tesselka::qt_internals {

QObject* file_dialog_part(const QObject& dialog, FileDialogPart part) {
  const char* name = nullptr;
  switch (part) {
    case FileDialogPart::detail_view_button: name = "detailModeButton"; break;
    case FileDialogPart::list_view: name = "listView"; break;
    case FileDialogPart::name_edit: name = "fileNameEdit"; break;
  }
  // A null name must not reach findChild(), which would then match a child of any name.
  return name == nullptr ? nullptr : dialog.findChild<QObject*>(QString::fromLatin1(name));
}

QString translated_io_error(const char* english) { return QCoreApplication::translate("QIODevice", english); }

namespace {

// Qt's source texts, by translation context.
struct QtText {
  const char* context;
  const char* english;
};
constexpr QtText file_errors_without_number[] = {
    {"QIODevice", "Unknown error"},
    {"QSaveFile", "Existing file %1 is not writable"},
    {"QSaveFile", "Filename refers to a directory"},
    {"QSaveFile", "Writing canceled by application"},
};

// `text` read as `pattern`, whose "%1", if any, stands for any text: the
// English source with that text in place of its "%1"; an empty string when
// `text` does not read so.
QString english_if_matches(const QString& text, const QString& pattern, const QString& english) {
  const qsizetype hole = pattern.indexOf(QStringLiteral("%1"));
  if (hole < 0) return text == pattern ? english : QString();
  const QString before = pattern.left(hole);
  const QString after = pattern.mid(hole + 2);
  // The length check keeps the two ends from overlapping: "abc" starts with "ab" and ends with
  // "bc", yet does not fit "ab%1bc".
  if (text.size() < before.size() + after.size() || !text.startsWith(before) || !text.endsWith(after)) return {};
  return english.arg(text.mid(before.size(), text.size() - before.size() - after.size()));
}

}  // namespace

QString english_file_error(const QString& text) {
  for (const QtText& known : file_errors_without_number) {
    const QString english = QString::fromLatin1(known.english);
    // Whichever pattern matches, the result is built from `english`.
    for (const QString& pattern : {english, QCoreApplication::translate(known.context, known.english)}) {
      const QString found = english_if_matches(text, pattern, english);
      if (!found.isEmpty()) return found;
    }
  }
  return {};
}

void keep_no_dialog_state() {
  // setPath() works per format and leaves existing QSettings objects as they are, so this must run
  // before a dialog creates one.
  for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
    QSettings::setPath(format, QSettings::UserScope, QStringLiteral("/dev/null"));
  }
}

bool file_type_reads_contents(const QFileInfo& info) { return info.isFile(); }

namespace {

// Each byte of `value` in memory order, low digit first.
template <typename Number>
QString hex_bytes(Number value) {
  // On a little-endian machine a 4-byte 0x1234 is stored as 34 12 00 00 and gives "43210000".
  static constexpr char digits[] = "0123456789abcdef";
  QString text;
  const auto* bytes = reinterpret_cast<const unsigned char*>(&value);
  for (std::size_t i = 0; i < sizeof value; ++i) {
    text += QLatin1Char(digits[bytes[i] & 0xf]);
    text += QLatin1Char(digits[bytes[i] >> 4]);
  }
  return text;
}

}  // namespace

QString pixmap_load_cache_name(const QFileInfo& info) {
  constexpr unsigned pixmap_type = 0;  // QPlatformPixmap::PixmapType
  // The casts fix the digit counts, 8, 16 and 8 after the path; another width would give a name
  // that never matches.
  return QStringLiteral("qt_pixmap") + info.absoluteFilePath() +
         hex_bytes(static_cast<unsigned>(info.lastModified().toSecsSinceEpoch())) +
         hex_bytes(static_cast<quint64>(info.size())) + hex_bytes(pixmap_type);
}

QString fusion_group_box_frame_path() {
  return QStringLiteral(":/qt-project.org/styles/commonstyle/images/fusion_groupbox.png");
}

}  // namespace tesselka::qt_internals
