#include "editor/viewer_launcher.hpp"

#include <optional>
#include <utility>

#include <QProcess>

namespace tesselka {

ViewerLauncher::ViewerLauncher(QString program, QObject* parent) : QObject(parent), program_(std::move(program)) {}

ViewerLauncher::~ViewerLauncher() {
  // QProcess kills a process it still runs when it is destroyed; a launcher
  // that waits for its viewer would then take no harm, but nothing is to be
  // reported any more.
  for (QProcess* process : findChildren<QProcess*>(Qt::FindDirectChildrenOnly)) process->disconnect(this);
}

void ViewerLauncher::launch(const QString& path, const std::function<void(const Failure&)>& failed_later) {
  auto* process = new QProcess(this);
  process->setProgram(program_);
  process->setArguments({path});
  // The launcher reads nothing; what it says on standard error reaches ours,
  // as a viewer started from a terminal would.
  process->setStandardInputFile(QProcess::nullDevice());
  process->setStandardOutputFile(QProcess::nullDevice());
  process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  connect(process, &QProcess::finished, this, [process, path, failed_later] {
    process->deleteLater();
    if (process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0) return;
    std::optional<int> exit_status;
    if (process->exitStatus() == QProcess::NormalExit) exit_status = process->exitCode();
    if (failed_later) failed_later(Failure(Operation::show, path, reason::ViewerFailed{exit_status}));
  });
  process->start();
  // Returns as soon as the program runs or could not be run, without waiting
  // for it to do anything.
  if (!process->waitForStarted()) {
    delete process;
    throw Failure(Operation::show, path, reason::NoViewer{});
  }
}

bool ViewerLauncher::running() const { return !findChildren<QProcess*>(Qt::FindDirectChildrenOnly).isEmpty(); }

}  // namespace tesselka
