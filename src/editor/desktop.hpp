#pragma once

#include <functional>
#include <optional>

#include <QString>

#include "files/failure.hpp"
#include "picture/color_text.hpp"

class QWidget;

namespace tesselka {

// One entry of a file dialog's type list, such as "json file" and "*.json".
struct FileType {
  QString description;
  QString pattern;
};

// The platform's own facilities the editor uses: colour chooser, open and save
// dialogs, and the image viewer. The program uses QtDesktop; tests pass a
// scripted one that answers from a queue.
class Desktop {
 public:
  virtual ~Desktop() = default;

  // A picked colour as lower-case "#rrggbb", or nothing when cancelled.
  virtual std::optional<ColorText> choose_color(QWidget* parent, const QString& title) = 0;
  // An existing file's path, or nothing when cancelled.
  virtual std::optional<QString> ask_open_path(QWidget* parent, const QString& title, const FileType& type) = 0;
  // The path to write, or nothing when cancelled. A name typed without an
  // extension gets `default_suffix` (without its dot) before the dialog asks
  // whether to replace an existing file.
  virtual std::optional<QString> ask_save_path(QWidget* parent, const QString& title, const FileType& type,
                                               const QString& default_suffix) = 0;
  // Has the system's image viewer open the file, without waiting for it.
  // Throws Failure when no viewer can be started at all; a viewer that
  // starts and then fails to show the file is reported later, through
  // `failed_later`.
  using LaterFailure = std::function<void(const Failure&)>;
  virtual void show_image_file(const QString& path, const LaterFailure& failed_later) = 0;
  // Shows a failure to the person and returns when they have closed it: a
  // modal warning over `parent` titled "Tesselka" with one OK button.
  virtual void show_failure(QWidget* parent, const QString& text) = 0;
};

}  // namespace tesselka
