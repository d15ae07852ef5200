#pragma once

#include <QString>

class QFileInfo;
class QObject;

namespace tesselka::qt_internals {

// Every place where the program relies on something Qt does not document:
// the object names of a dialog's children, the context and source texts of
// Qt's own translations, where Qt's dialogs keep their state, what Qt reads
// to name a file's type, the name a loaded pixmap is cached under. Each may change with any Qt
// release; each function here says whether it still found what it looks
// for, and tests/qt_internals_tests.cpp checks every one against the Qt the
// program is built with, so an upgrade that changes one fails there first.
//
// This is the lowest layer that uses Qt, so every layer above can reach it;
// it names widget classes only in comments and needs QtCore alone.

// The children of Qt's own (non-native) QFileDialog that the program or its
// tests reach by object name.
enum class FileDialogPart {
  detail_view_button,  // QToolButton: switches to the detail view
  list_view,           // QListView: the folder's entries in the list view
  name_edit,           // QLineEdit: the typed file name
};
// The part of `dialog`, or nullptr when this Qt has no child by that name.
QObject* file_dialog_part(const QObject& dialog, FileDialogPart part);

// A system error text as Qt's file classes give it (QFile::errorString() and
// the like) for an errno value whose English text is `english`: Qt writes a
// few of them in English and has its translations (context "QIODevice")
// turn them into the person's language; the others come from the C library.
// Returns the text Qt's translation makes of `english`, `english` itself when
// there is no translation.
QString translated_io_error(const char* english);

// The texts Qt's file classes give for a failure that has no errno value
// (QIODevice's "Unknown error" when a device names no reason, QSaveFile's
// own, such as "Existing file %1 is not writable"), in English or as Qt's
// translations give them: `text` as Qt writes it in English, the file name
// in place where it names one. An empty string for any other text.
QString english_file_error(const QString& text);

// Qt's file dialog keeps its history, its last folder and its view in
// QSettings of the user's scope (QtProject.conf in the configuration
// folder): it reads them when it opens and writes them when it closes, even
// when cancelled. Sends every user-scope settings file below /dev/null,
// where no file can ever exist: the dialogs read nothing, and what they
// write goes nowhere.
void keep_no_dialog_state();

// Whether Qt's own text for the type of a file (QFileIconProvider::type())
// comes from reading it: Qt asks the MIME database, which reads the first
// bytes of a regular file whose name does not settle its type, and decides
// anything else (folder, drive, device, pipe, socket) from its kind alone.
bool file_type_reads_contents(const QFileInfo& info);

// The name QPixmap::load(path) gives the pixmap it reads from the file
// `info` and looks for in QPixmapCache before reading the file: "qt_pixmap",
// the absolute path, then the file's modification time in seconds, its size
// and the pixmap type (0, a pixmap), each number's bytes in memory order as
// two hexadecimal digits, low digit first. A pixmap put into the cache
// under this name is what such a load then returns, without reading the file.
QString pixmap_load_cache_name(const QFileInfo& info);

// The image the Fusion style loads, by name and format unknown, to draw a
// group box's frame at the window's first paint.
QString fusion_group_box_frame_path();

}  // namespace tesselka::qt_internals
