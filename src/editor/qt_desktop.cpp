#include "editor/qt_desktop.hpp"

#include <algorithm>

#include <QAbstractItemView>
#include <QApplication>
#include <QColor>
#include <QColorDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QToolButton>
#include <QWindow>

#include "editor/message_text.hpp"

namespace tesselka {

namespace {

QString name_filter(const FileType& type) { return type.description + QStringLiteral(" (") + type.pattern + ')'; }

// Qt's own dialog rather than the platform's, so that it speaks Japanese
// whatever the locale, listing names only: the detail view's columns hold
// file types that Qt's translations leave in English ("Folder"). Qt's own
// dialog also adds the default suffix before it asks whether to replace an
// existing file; a native one may ask about the bare name and then let the
// file with the suffix be replaced without a question.
void prepare_file_dialog(QFileDialog& dialog, const FileType& type, bool saving, const QString& default_suffix) {
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setNameFilter(name_filter(type));
  dialog.setViewMode(QFileDialog::List);
  if (auto* details = dialog.findChild<QToolButton*>(QStringLiteral("detailModeButton"))) details->hide();
  dialog.setAcceptMode(saving ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(saving ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  dialog.setDefaultSuffix(default_suffix);
}

// What an answered dialog leaves behind and a new dialog would not have:
// the name typed or picked, and the selection in the list.
void forget_answer(QFileDialog& dialog) {
  if (auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) name->clear();
  for (const char* name : {"listView", "treeView"}) {
    if (auto* view = dialog.findChild<QAbstractItemView*>(QString::fromLatin1(name))) view->clearSelection();
  }
}

}  // namespace

QtDesktop::~QtDesktop() {
  // Those whose parent is gone went with it.
  for (const QPointer<QFileDialog>& dialog : file_dialogs_) delete dialog.data();
}

std::optional<ColorText> QtDesktop::choose_color(QWidget* parent, const QString& title) {
  const QColor color = QColorDialog::getColor(QColor(), parent, title);
  if (!color.isValid()) return std::nullopt;
  // QColor::name() is "#rrggbb" in lower case.
  return ColorText::parse(color.name(QColor::HexRgb).toStdString());
}

QFileDialog& QtDesktop::file_dialog(QWidget* parent, const QString& title, const FileType& type, bool saving,
                                    const QString& default_suffix) {
  const auto same = [&](const QPointer<QFileDialog>& kept) {
    return kept && kept->parentWidget() == parent && kept->windowTitle() == title &&
           kept->nameFilters() == QStringList{name_filter(type)} &&
           (kept->acceptMode() == QFileDialog::AcceptSave) == saving && kept->defaultSuffix() == default_suffix;
  };
  std::erase_if(file_dialogs_, [](const QPointer<QFileDialog>& kept) { return kept.isNull(); });
  const auto found = std::find_if(file_dialogs_.begin(), file_dialogs_.end(), same);
  if (found != file_dialogs_.end()) {
    QFileDialog& dialog = **found;
    forget_answer(dialog);
    // A folder removed since is gone from the list; a new dialog would then
    // open in the working folder.
    const QString folder = QFileInfo(last_folder_).isDir() ? last_folder_ : QDir::currentPath();
    if (dialog.directory() != QDir(folder)) dialog.setDirectory(folder);
    return dialog;
  }
  // A new dialog starts where the last one was, as Qt's dialogs do.
  auto* dialog = new QFileDialog(parent, title);
  prepare_file_dialog(*dialog, type, saving, default_suffix);
  file_dialogs_.emplace_back(dialog);
  return *dialog;
}

std::optional<QString> QtDesktop::run_file_dialog(QFileDialog& dialog) {
  const bool accepted = dialog.exec() == QDialog::Accepted;
  last_folder_ = dialog.directory().path();
  if (!accepted) return std::nullopt;
  const QStringList files = dialog.selectedFiles();
  if (files.isEmpty() || files.front().isEmpty()) return std::nullopt;
  return files.front();
}

std::optional<QString> QtDesktop::ask_open_path(QWidget* parent, const QString& title, const FileType& type) {
  return run_file_dialog(file_dialog(parent, title, type, false, QString()));
}

std::optional<QString> QtDesktop::ask_save_path(QWidget* parent, const QString& title, const FileType& type,
                                                const QString& default_suffix) {
  return run_file_dialog(file_dialog(parent, title, type, true, default_suffix));
}

void QtDesktop::show_image_file(const QString& path, const LaterFailure& failed_later) {
  // Not QDesktopServices::openUrl: it reports success as soon as the launcher
  // starts, and never hears that the launcher failed to find or start a
  // viewer. The launcher's failure comes later, through `failed_later`.
  launcher_.launch(path, failed_later);
}

void QtDesktop::show_failure(QWidget* parent, const QString& text) {
  // Over the dialog that is open, if any (a failure that arrives later, such
  // as the viewer's, may come while one is), so that it shows above that
  // dialog and gives the keyboard back to it when closed.
  QWidget* over = QApplication::activeModalWidget() != nullptr ? QApplication::activeModalWidget() : parent;
  // One OK button, which is then both the default (Return) and the escape
  // button (Escape).
  QMessageBox box(QMessageBox::Warning, QStringLiteral("Tesselka"), phrase_wrapped(text), QMessageBox::Ok, over);
  box.setObjectName(QStringLiteral("failure_message"));
  box.setWindowModality(Qt::WindowModal);
  // A click on a window it blocks makes the window manager activate that
  // window, where every key would then be dropped: the message takes the
  // keyboard back, so Return and Escape keep closing it.
  QObject::connect(qApp, &QGuiApplication::focusWindowChanged, &box, [&box](QWindow* focused) {
    if (focused != nullptr && box.isVisible() && focused != box.windowHandle()) {
      box.raise();
      box.activateWindow();
    }
  });
  box.exec();
}

}  // namespace tesselka
