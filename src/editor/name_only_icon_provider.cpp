#include "editor/name_only_icon_provider.hpp"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QMimeDatabase>
#include <QStyle>

#include "files/qt_internals.hpp"

namespace tesselka {

namespace {

// The MIME type that the name alone gives: MatchExtension never opens the
// file, nor even looks at it on the disk.
QMimeType type_by_name(const QFileInfo& info) {
  return QMimeDatabase().mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension);
}

}  // namespace

// The kinds below come from the stat that listing the folder made already.
QIcon NameOnlyIconProvider::icon(const QFileInfo& info) const {
  if (info.isRoot()) return icon(Drive);
  if (info.isSymLink()) return style_icon(info.isDir() ? QStyle::SP_DirLinkIcon : QStyle::SP_FileLinkIcon);
  if (info.isDir()) return info.absoluteFilePath() == home_ ? style_icon(QStyle::SP_DirHomeIcon) : icon(Folder);
  const QMimeType type = type_by_name(info);
  for (const QString& name : {type.iconName(), type.genericIconName()}) {
    if (!name.isEmpty() && QIcon::hasThemeIcon(name)) return QIcon::fromTheme(name);
  }
  return icon(File);
}

QIcon NameOnlyIconProvider::style_icon(QStyle::StandardPixmap which) const {
  QIcon& kept = style_icons_[which];
  if (kept.isNull()) kept = QApplication::style()->standardIcon(which);
  return kept;
}

QString NameOnlyIconProvider::type(const QFileInfo& info) const {
  if (!qt_internals::file_type_reads_contents(info)) return QFileIconProvider::type(info);
  const QMimeType type = type_by_name(info);
  return type.comment().isEmpty() ? type.name() : type.comment();
}

}  // namespace tesselka
