#include "editor/viewer_launcher.hpp"

#include <optional>
#include <utility>

#include <QCoreApplication>
#include <QProcess>

namespace tesselka {

ViewerLauncher::ViewerLauncher(QString program, QObject* parent) : QObject(parent), program_(std::move(program)) {}

ViewerLauncher::~ViewerLauncher() {
  // QProcess kills a process it still runs when it is destroyed; a launcher
  // that waits for its viewer would then take no harm, but nothing is to be
  // reported any more.
  for (QProcess* process : findChildren<QProcess*>(Qt::FindDirectChildrenOnly)) process->disconnect(this);
}

void ViewerLauncher::launch(const QString& path) {
  auto* process = new QProcess(this);
  process->setProgram(program_);
  process->setArguments({path});
  // The launcher reads nothing; what it says on standard error reaches ours,
  // as a viewer started from a terminal would.
  process->setStandardInputFile(QProcess::nullDevice());
  process->setStandardOutputFile(QProcess::nullDevice());
  process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  connect(process, &QProcess::finished, this, [this, process, path] { finished(*process, path); });
  process->start();
  // Returns as soon as the program runs or could not be run, without waiting
  // for it to do anything.
  if (!process->waitForStarted()) {
    delete process;
    throw Failure(Operation::show, path, reason::NoViewer{});
  }
}

void ViewerLauncher::finished(QProcess& process, const QString& path) {
  process.deleteLater();
  std::optional<int> exit_status;
  if (process.exitStatus() == QProcess::NormalExit) {
    if (process.exitCode() == 0) return;
    exit_status = process.exitCode();
  }
  emit failed(Failure(Operation::show, path, reason::ViewerFailed{exit_status}));
}

ViewerLauncher& ViewerLauncher::of_application() {
  QCoreApplication* application = QCoreApplication::instance();
  auto* launcher = application->findChild<ViewerLauncher*>(QStringLiteral("viewer_launcher"), Qt::FindDirectChildrenOnly);
  if (launcher == nullptr) {
    launcher = new ViewerLauncher(QStringLiteral("xdg-open"), application);
    launcher->setObjectName(QStringLiteral("viewer_launcher"));
  }
  return *launcher;
}

}  // namespace tesselka
