#pragma once

#include <QObject>
#include <QString>

#include "files/failure.hpp"

class QProcess;

namespace tesselka {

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
  // Launchers still running are left to end on their own, unreported.
  ~ViewerLauncher() override;

  // Starts the launcher on `path`. Throws Failure when it cannot be started
  // at all; a launcher that starts and then fails is reported by `failed`.
  void launch(const QString& path);

  // The launcher the program uses, made on first use as a child of the
  // application, so it lives as long as the application does.
  static ViewerLauncher& of_application();

 signals:
  // A launcher ended with a non-zero status or was killed: no viewer shows
  // the file.
  void failed(const tesselka::Failure& failure);

 private:
  void finished(QProcess& process, const QString& path);

  QString program_;
};

}  // namespace tesselka
