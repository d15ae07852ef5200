#include "files/qt_internals.hpp"

#include <QCoreApplication>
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
  return name == nullptr ? nullptr : dialog.findChild<QObject*>(QString::fromLatin1(name));
}

QString translated_io_error(const char* english) { return QCoreApplication::translate("QIODevice", english); }

void keep_no_dialog_state() {
  for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
    QSettings::setPath(format, QSettings::UserScope, QStringLiteral("/dev/null"));
  }
}

bool file_type_reads_contents(const QFileInfo& info) { return info.isFile(); }

}  // namespace tesselka::qt_internals
