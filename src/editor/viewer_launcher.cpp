#include "editor/viewer_launcher.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

#include <QFile>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

extern char** environ;

namespace tesselka {

std::string reason::english_reason(const NoViewer&) { return "no image viewer could be started"; }

std::string reason::japanese_reason(const NoViewer&) { return "画像ビューアーを起動できませんでした。"; }

std::string reason::english_reason(const ViewerFailed& why) {
  return "the image viewer could not show it (" +
         (why.exit_status ? "its launcher ended with status " + std::to_string(*why.exit_status)
                          : std::string("its launcher stopped unexpectedly")) +
         ")";
}

std::string reason::japanese_reason(const ViewerFailed& why) {
  return "画像ビューアーで表示できませんでした（" +
         (why.exit_status ? "起動プログラムが終了コード " + std::to_string(*why.exit_status) + " で終了しました"
                          : std::string("起動プログラムが異常終了しました")) +
         "）。";
}

namespace {

// One launcher that runs: hears it end and reports a failure. It is our own
// child process, not a QProcess, so that the program can quit while it runs
// without killing it (QProcess kills what it still runs when destroyed, and
// complains on standard error).
class RunningLauncher final : public QObject {
 public:
  RunningLauncher(pid_t pid, QString path, std::function<void(const Failure&)> failed_later, QObject* parent)
      : QObject(parent), pid_(pid), path_(std::move(path)), failed_later_(std::move(failed_later)) {
    // A descriptor that turns readable when the process ends: no polling.
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    if (pidfd_ >= 0) {
      notifier_ = new QSocketNotifier(static_cast<qintptr>(pidfd_), QSocketNotifier::Read, this);
      connect(notifier_, &QSocketNotifier::activated, this, &RunningLauncher::check);
    } else {
      // A kernel without pidfd_open: look a few times a second.
      timer_ = new QTimer(this);
      connect(timer_, &QTimer::timeout, this, &RunningLauncher::check);
      timer_->start(200);
    }
  }
  RunningLauncher(const RunningLauncher&) = delete;
  RunningLauncher& operator=(const RunningLauncher&) = delete;
  // Leaves the process as it is: it runs on, and is reaped by whoever
  // inherits it when the program ends.
  ~RunningLauncher() override {
    // The notifier goes before the descriptor it watches.
    delete notifier_;
    if (pidfd_ >= 0) ::close(pidfd_);
  }

  bool ended() const { return ended_; }

 private:
  void check() {
    if (ended_) return;
    int status = 0;
    pid_t reaped = 0;
    do {
      reaped = waitpid(pid_, &status, WNOHANG);
    } while (reaped < 0 && errno == EINTR);
    if (reaped == 0) return;
    ended_ = true;
    // The ended process's descriptor stays readable: the notifier would
    // call again and again. It is stopped now and deleted once the signal
    // that called here has returned.
    if (notifier_ != nullptr) {
      notifier_->setEnabled(false);
      notifier_->deleteLater();
    }
    if (timer_ != nullptr) {
      timer_->stop();
      timer_->deleteLater();
    }
    deleteLater();
    // Reaped elsewhere (reaped < 0): how it ended is not known.
    if (reaped != pid_ || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) return;
    std::optional<int> exit_status;
    if (WIFEXITED(status)) exit_status = WEXITSTATUS(status);
    if (failed_later_) failed_later_(Failure(Operation::show, path_, reason::ViewerFailed{exit_status}));
  }

  pid_t pid_;
  int pidfd_ = -1;
  // Whichever watches the process: a child of this object, or nullptr.
  QPointer<QSocketNotifier> notifier_;
  QPointer<QTimer> timer_;
  QString path_;
  std::function<void(const Failure&)> failed_later_;
  bool ended_ = false;
};

// Starts `program` with `path` as its one argument, reading nothing and
// writing to our standard error only. The process ID, or nothing when the
// program could not be run.
std::optional<pid_t> spawn_launcher(const QString& program, const QString& path) {
  const QByteArray program_bytes = QFile::encodeName(program);
  const QByteArray path_bytes = QFile::encodeName(path);
  char* arguments[] = {const_cast<char*>(program_bytes.constData()), const_cast<char*>(path_bytes.constData()),
                       nullptr};
  posix_spawn_file_actions_t files;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&files);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  // The signals the program catches, at their defaults and unblocked.
  sigset_t none;
  sigset_t quit_signals;
  sigemptyset(&none);
  sigemptyset(&quit_signals);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) sigaddset(&quit_signals, signal);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &quit_signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  // glibc reports a program that cannot be run (missing, not executable)
  // here, not as a child that ends with status 127.
  const int error = posix_spawnp(&pid, arguments[0], &files, &attributes, arguments, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&files);
  if (error != 0) return std::nullopt;
  return pid;
}

}  // namespace

ViewerLauncher::ViewerLauncher(QString program, QObject* parent) : QObject(parent), program_(std::move(program)) {}

ViewerLauncher::~ViewerLauncher() = default;

void ViewerLauncher::launch(const QString& path, const std::function<void(const Failure&)>& failed_later) {
  // Returns as soon as the program runs or could not be run, without waiting
  // for it to do anything.
  const std::optional<pid_t> pid = spawn_launcher(program_, path);
  if (!pid) throw Failure(Operation::show, path, reason::NoViewer{});
  new RunningLauncher(*pid, path, failed_later, this);
}

bool ViewerLauncher::running() const {
  for (const RunningLauncher* launcher : findChildren<RunningLauncher*>(Qt::FindDirectChildrenOnly)) {
    if (!launcher->ended()) return true;
  }
  return false;
}

}  // namespace tesselka
