#pragma once

#include <vector>

#include <QPointer>
#include <QString>

#include "editor/desktop.hpp"
#include "editor/viewer_launcher.hpp"

class QFileDialog;

namespace tesselka {

// The Desktop of the running program: QColorDialog, QFileDialog, the
// desktop's launcher (xdg-open) and QMessageBox.
//
// Each file dialog is made once, on first use, and kept: shown again it opens
// at once, and when the person answers, the command's work starts without
// waiting for the dialog's teardown (closing its folder watch alone can make
// the kernel wait for milliseconds). A kept dialog reopens as a new one
// would: in the folder any file dialog was last in (or the working folder,
// should that one be gone), with no name typed and nothing selected. Dialogs
// die with their parent window, or with this.
class QtDesktop final : public Desktop {
 public:
  QtDesktop() = default;
  QtDesktop(const QtDesktop&) = delete;
  QtDesktop& operator=(const QtDesktop&) = delete;
  ~QtDesktop() override;

  std::optional<ColorText> choose_color(QWidget* parent, const QString& title) override;
  std::optional<QString> ask_open_path(QWidget* parent, const QString& title, const FileType& type) override;
  std::optional<QString> ask_save_path(QWidget* parent, const QString& title, const FileType& type,
                                       const QString& default_suffix) override;
  void show_image_file(const QString& path, const LaterFailure& failed_later) override;
  void show_failure(QWidget* parent, const QString& text) override;

  // Whether a launcher started by show_image_file still runs.
  bool launching() const { return launcher_.running(); }

 private:
  // The kept dialog for these settings, made if there is none yet, ready to
  // be shown.
  QFileDialog& file_dialog(QWidget* parent, const QString& title, const FileType& type, bool saving,
                           const QString& default_suffix);
  std::optional<QString> run_file_dialog(QFileDialog& dialog);

  std::vector<QPointer<QFileDialog>> file_dialogs_;
  // The folder a file dialog was last in; empty before the first.
  QString last_folder_;
  ViewerLauncher launcher_;
};

}  // namespace tesselka
