#pragma once

#include <QString>

#include "editor/desktop.hpp"
#include "editor/name_only_icon_provider.hpp"
#include "editor/viewer_launcher.hpp"

namespace tesselka {

// The Desktop of the running program: QColorDialog, QFileDialog, the
// desktop's launcher (xdg-open) and QMessageBox.
//
// Each file dialog is made for its one question and is gone before the
// answer is given back, so before the command's work starts. While it lives,
// a QFileDialog's file system model runs a thread that reads the file
// information of the folders shown, and watches those folders for changes.
// A dialog kept for the next command kept both: memory running out in that
// thread (it was still reading while an export took what memory there was)
// ends the program, and every change in a folder it had shown made the idle
// editor read the folder again. Gone with the dialog too is its completer's
// list, which a kept dialog could leave on screen, taking every click and
// key of the window. A new dialog opens in the folder the last file dialog
// was in (or the working folder, should that one be gone).
class QtDesktop final : public Desktop {
 public:
  QtDesktop() = default;
  QtDesktop(const QtDesktop&) = delete;
  QtDesktop& operator=(const QtDesktop&) = delete;

  std::optional<ColorText> choose_color(QWidget* parent, const QString& title) override;
  std::optional<QString> ask_open_path(QWidget* parent, const QString& title, const FileType& type) override;
  std::optional<QString> ask_save_path(QWidget* parent, const QString& title, const FileType& type,
                                       const QString& default_suffix) override;
  void show_image_file(const QString& path, const LaterFailure& failed_later) override;
  void show_failure(QWidget* parent, const QString& text) override;

  // Whether a launcher started by show_image_file still runs.
  bool launching() const { return launcher_.running(); }

 private:
  std::optional<QString> ask_file_path(QWidget* parent, const QString& title, const FileType& type, bool saving,
                                       const QString& default_suffix);

  // Every file dialog's; outlives them.
  NameOnlyIconProvider icons_;
  // The folder a file dialog was last in; empty before the first.
  QString last_folder_;
  ViewerLauncher launcher_;
};

}  // namespace tesselka
