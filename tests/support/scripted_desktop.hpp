#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "editor/desktop.hpp"
#include "editor/viewer_launcher.hpp"
#include "files/failure.hpp"

namespace tesselka::testing {

// A Desktop that answers from queues filled by the test and records every
// request. Asking for an answer that was not queued is a test error.
class ScriptedDesktop final : public Desktop {
 public:
  struct Request {
    std::string kind;  // "color", "open", "save" or "show"
    QString title;
    QString filter;  // "description (pattern)"
    QString default_suffix;
    QString path;  // for "show"
    QWidget* parent = nullptr;
  };

  std::deque<std::optional<ColorText>> colors;
  std::deque<std::optional<QString>> paths;
  bool viewer_available = true;
  // Runs as a save dialog answers, before the program sees the answer: for
  // what happens on the disk between the dialog and the write.
  std::function<void()> while_save_dialog_closes;
  std::vector<Request> requests;
  // The failures shown to the person, in order.
  struct ShownFailure {
    QWidget* parent = nullptr;
    QString text;
  };
  std::vector<ShownFailure> failures;

  std::optional<ColorText> choose_color(QWidget* parent, const QString& title) override {
    requests.push_back({"color", title, {}, {}, {}, parent});
    return take(colors);
  }
  std::optional<QString> ask_open_path(QWidget* parent, const QString& title, const FileType& type) override {
    requests.push_back({"open", title, filter(type), {}, {}, parent});
    return take(paths);
  }
  std::optional<QString> ask_save_path(QWidget* parent, const QString& title, const FileType& type,
                                       const QString& default_suffix) override {
    requests.push_back({"save", title, filter(type), default_suffix, {}, parent});
    std::optional<QString> answer = take(paths);
    if (while_save_dialog_closes) while_save_dialog_closes();
    return answer;
  }
  void show_image_file(const QString& path, const LaterFailure&) override {
    requests.push_back({"show", {}, {}, {}, path});
    if (!viewer_available) throw Failure(Operation::show, path, reason::NoViewer{});
  }
  void show_failure(QWidget* parent, const QString& text) override { failures.push_back({parent, text}); }

 private:
  static QString filter(const FileType& type) { return type.description + " (" + type.pattern + ")"; }

  template <typename T>
  static T take(std::deque<T>& queue) {
    if (queue.empty()) throw std::logic_error("the test queued no answer for this dialog");
    T answer = std::move(queue.front());
    queue.pop_front();
    return answer;
  }
};

}  // namespace tesselka::testing
