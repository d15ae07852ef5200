#pragma once

#include "editor/desktop.hpp"
#include "editor/viewer_launcher.hpp"

namespace tesselka {

// The Desktop of the running program: QColorDialog, QFileDialog, the
// desktop's launcher (xdg-open) and QMessageBox.
class QtDesktop final : public Desktop {
 public:
  std::optional<ColorText> choose_color(QWidget* parent, const QString& title) override;
  std::optional<QString> ask_open_path(QWidget* parent, const QString& title, const FileType& type) override;
  std::optional<QString> ask_save_path(QWidget* parent, const QString& title, const FileType& type,
                                       const QString& default_suffix) override;
  void show_image_file(const QString& path, const LaterFailure& failed_later) override;
  void show_failure(QWidget* parent, const QString& text) override;

  // Whether a launcher started by show_image_file still runs.
  bool launching() const { return launcher_.running(); }

 private:
  ViewerLauncher launcher_;
};

}  // namespace tesselka
