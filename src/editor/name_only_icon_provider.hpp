#pragma once

#include <QDir>
#include <QFileIconProvider>
#include <QHash>
#include <QIcon>
#include <QString>
#include <QStyle>

namespace tesselka {

// The icons and type names of a file dialog's entries, decided from each
// entry's name and its kind on the file system (folder, file, link) alone:
// no file is opened to list a folder.
//
// Qt's own providers ask the MIME database for the type of a file, and the
// database reads the first 16 KB of any file whose name does not settle the
// type (no extension, or one that several types share). Listing a folder
// would then read every such file on the main thread: slow for a large file
// or one on a network share, and without end for some (/proc/kmsg as root).
class NameOnlyIconProvider final : public QFileIconProvider {
 public:
  using QFileIconProvider::icon;
  // For a file, the icon theme's icon for the type its name gives, where the
  // theme has one; otherwise, and for anything else, the style's icon for a
  // file, a folder, the home folder, a link or a drive, as Qt's own provider
  // gives where the platform has no file icons of its own.
  QIcon icon(const QFileInfo& info) const override;
  // For a file, the description of the type its name gives ("JSON document",
  // or the generic one when the name says nothing); Qt's own texts for
  // anything else (folder, drive, link, unknown).
  QString type(const QFileInfo& info) const override;

 private:
  // The style's icon for a link to a folder or a file, or the home folder,
  // made once: the style makes a new icon on each call.
  QIcon style_icon(QStyle::StandardPixmap which) const;

  QString home_ = QDir::homePath();
  mutable QHash<QStyle::StandardPixmap, QIcon> style_icons_;
};

}  // namespace tesselka
