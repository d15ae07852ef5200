#include "editor/qt_desktop.hpp"

#include <QColor>
#include <QColorDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QToolButton>

namespace tesselka {

namespace {

QString name_filter(const FileType& type) { return type.description + QStringLiteral(" (") + type.pattern + ')'; }

// Qt's own dialog rather than the platform's, so that it speaks Japanese
// whatever the locale, listing names only: the detail view's columns hold
// file types that Qt's translations leave in English ("Folder").
void prepare_file_dialog(QFileDialog& dialog, const FileType& type) {
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setNameFilter(name_filter(type));
  dialog.setViewMode(QFileDialog::List);
  if (auto* details = dialog.findChild<QToolButton*>(QStringLiteral("detailModeButton"))) details->hide();
}

std::optional<QString> run_file_dialog(QFileDialog& dialog) {
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList files = dialog.selectedFiles();
  if (files.isEmpty() || files.front().isEmpty()) return std::nullopt;
  return files.front();
}

}  // namespace

std::optional<ColorText> QtDesktop::choose_color(QWidget* parent, const QString& title) {
  const QColor color = QColorDialog::getColor(QColor(), parent, title);
  if (!color.isValid()) return std::nullopt;
  // QColor::name() is "#rrggbb" in lower case.
  return ColorText::parse(color.name(QColor::HexRgb).toStdString());
}

std::optional<QString> QtDesktop::ask_open_path(QWidget* parent, const QString& title, const FileType& type) {
  QFileDialog dialog(parent, title);
  prepare_file_dialog(dialog, type);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  return run_file_dialog(dialog);
}

std::optional<QString> QtDesktop::ask_save_path(QWidget* parent, const QString& title, const FileType& type,
                                                const QString& default_suffix) {
  QFileDialog dialog(parent, title);
  // Qt's own dialog also adds the default suffix before it asks whether to
  // replace an existing file; a native one may ask about the bare name and
  // then let the file with the suffix be replaced without a question.
  prepare_file_dialog(dialog, type);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setDefaultSuffix(default_suffix);
  return run_file_dialog(dialog);
}

void QtDesktop::show_image_file(const QString& path, const LaterFailure& failed_later) {
  // Not QDesktopServices::openUrl: it reports success as soon as the launcher
  // starts, and never hears that the launcher failed to find or start a
  // viewer. The launcher's failure comes later, through `failed_later`.
  launcher_.launch(path, failed_later);
}

void QtDesktop::show_failure(QWidget* parent, const QString& text) {
  // One OK button, which is then both the default (Return) and the escape
  // button (Escape).
  QMessageBox box(QMessageBox::Warning, QStringLiteral("Tesselka"), text, QMessageBox::Ok, parent);
  box.setObjectName(QStringLiteral("failure_message"));
  box.setWindowModality(Qt::WindowModal);
  box.exec();
}

}  // namespace tesselka
