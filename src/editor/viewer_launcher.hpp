#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QObject>
#include <QString>

#include "files/failure.hpp"

namespace tesselka {

namespace reason {
// No launcher could be started at all.
struct NoViewer {};
// The launcher started, then ended with a failure: its exit status, or
// nothing when it was killed or crashed.
struct ViewerFailed {
  std::optional<int> exit_status;
};
std::string english_reason(const NoViewer& why);
std::string japanese_reason(const NoViewer& why);
std::string english_reason(const ViewerFailed& why);
std::string japanese_reason(const ViewerFailed& why);
}  // namespace reason

// Has the system's image viewer show a file by running a launcher program
// (xdg-open) with the file's path as its one argument, never through a shell,
// and without waiting for it: the window stays responsive while the launcher
// finds and starts a viewer, which may take a while or may never end (some
// launchers wait for the viewer to close).
class ViewerLauncher final : public QObject {
  Q_OBJECT

 public:
  // `program` is looked up on PATH when it has no slash.
  explicit ViewerLauncher(QString program = QStringLiteral("xdg-open"), QObject* parent = nullptr);
  // Launchers still running are left to run on, neither killed nor
  // reported: once started, they are the desktop's.
  ~ViewerLauncher() override;

  // Starts the launcher on `path`. Throws Failure when it cannot be started
  // at all; a launcher that starts and then ends with a non-zero status or
  // is killed (no viewer shows the file) is reported to `failed_later`.
  void launch(const QString& path, const std::function<void(const Failure&)>& failed_later);

  // Whether a launcher started here still runs.
  bool running() const;

 private:
  QString program_;
};

}  // namespace tesselka
