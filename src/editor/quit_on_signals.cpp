#include "editor/quit_on_signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <QCoreApplication>
#include <QSocketNotifier>

namespace tesselka {

namespace {

constexpr int quit_signals[] = {SIGTERM, SIGINT, SIGHUP};

// Read end and write end of the pipe from the handler to the event loop; -1
// when no QuitOnSignals exists.
int pipe_ends[2] = {-1, -1};

// Runs in the signal handler: only async-signal-safe calls.
extern "C" void on_quit_signal(int number) {
  const int saved_errno = errno;
  // The next one of this signal takes its normal course, so a program that
  // cannot get back to its event loop can still be ended.
  struct sigaction normal {};
  normal.sa_handler = SIG_DFL;
  sigemptyset(&normal.sa_mask);
  sigaction(number, &normal, nullptr);
  const char byte = static_cast<char>(number);
  // A full pipe already holds a quit request.
  [[maybe_unused]] const ssize_t written = write(pipe_ends[1], &byte, 1);
  errno = saved_errno;
}

void restore_normal_handlers() {
  struct sigaction normal {};
  normal.sa_handler = SIG_DFL;
  sigemptyset(&normal.sa_mask);
  for (const int number : quit_signals) sigaction(number, &normal, nullptr);
}

}  // namespace

QuitOnSignals::QuitOnSignals(QObject* parent) : QObject(parent) {
  if (pipe_ends[0] >= 0) return;
  // Close-on-exec, so launched programs do not hold the pipe; non-blocking,
  // so the handler never waits.
  if (pipe2(pipe_ends, O_CLOEXEC | O_NONBLOCK) != 0) {
    pipe_ends[0] = pipe_ends[1] = -1;
    return;
  }
  notifier_ = new QSocketNotifier(pipe_ends[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &QuitOnSignals::on_signal);

  struct sigaction handler {};
  handler.sa_handler = on_quit_signal;
  sigemptyset(&handler.sa_mask);
  // System calls the signal interrupts carry on.
  handler.sa_flags = SA_RESTART;
  for (const int number : quit_signals) sigaction(number, &handler, nullptr);
}

QuitOnSignals::~QuitOnSignals() {
  if (notifier_ == nullptr) return;
  restore_normal_handlers();
  delete notifier_;
  close(pipe_ends[0]);
  close(pipe_ends[1]);
  pipe_ends[0] = pipe_ends[1] = -1;
}

void QuitOnSignals::on_signal() {
  char bytes[16];
  while (read(pipe_ends[0], bytes, sizeof bytes) > 0) {
  }
  // Ends every event loop that runs, a modal dialog's too (it returns as if
  // cancelled), and no new one starts.
  QCoreApplication::exit(0);
}

}  // namespace tesselka
