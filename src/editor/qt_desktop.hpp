#pragma once

#include "editor/desktop.hpp"

namespace tesselka {

// The Desktop of the running program: QColorDialog, QFileDialog,
// QDesktopServices and QMessageBox.
class QtDesktop final : public Desktop {
 public:
  std::optional<ColorText> choose_color(QWidget* parent, const QString& title) override;
  std::optional<QString> ask_open_path(QWidget* parent, const QString& title, const FileType& type) override;
  std::optional<QString> ask_save_path(QWidget* parent, const QString& title, const FileType& type,
                                       const QString& default_suffix) override;
  void show_image_file(const QString& path) override;
  void show_failure(QWidget* parent, const QString& text) override;
};

}  // namespace tesselka
