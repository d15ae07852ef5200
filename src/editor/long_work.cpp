#include "editor/long_work.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <thread>

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QProgressDialog>
#include <QTimer>
#include <QWindow>

namespace tesselka {

namespace {

// The progress window appears once the work has lasted this long.
constexpr int shown_after_ms = 500;
// How often the progress window takes the work's progress.
constexpr int update_ms = 50;
// The progress bar's steps.
constexpr int steps = 1000;

std::atomic<std::chrono::milliseconds::rep> test_pace_ms{0};

// Written by the worker, read by the event loop's thread.
class SharedProgress final : public Progress {
 public:
  bool advance(std::uint64_t done, std::uint64_t total, ProgressUnit unit) override {
    if (const auto pace = test_pace_ms.load(); pace > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pace));
    // The three may be read from different calls for a moment: the window
    // then shows a step that is a few pieces off, until its next update.
    done_.store(done, std::memory_order_relaxed);
    total_.store(total, std::memory_order_relaxed);
    unit_.store(unit, std::memory_order_relaxed);
    return !stop_requested();
  }
  bool stop_requested() const override { return state_.load() == State::stopping; }
  bool commit() override {
    State running = State::running;
    return state_.compare_exchange_strong(running, State::committed) || running == State::committed;
  }
  // Refused once the work has committed its result.
  void request_stop() {
    State running = State::running;
    state_.compare_exchange_strong(running, State::stopping);
  }

  std::uint64_t done() const { return done_.load(std::memory_order_relaxed); }
  std::uint64_t total() const { return total_.load(std::memory_order_relaxed); }
  ProgressUnit unit() const { return unit_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> done_{0};
  std::atomic<std::uint64_t> total_{0};
  std::atomic<ProgressUnit> unit_{ProgressUnit::bytes};
  enum class State { running, stopping, committed };
  std::atomic<State> state_{State::running};
};

QString progress_text(std::uint64_t done, std::uint64_t total, ProgressUnit unit) {
  if (unit == ProgressUnit::rows) return QStringLiteral("%L1 / %L2 行").arg(done).arg(total);
  constexpr double megabyte = 1'000'000;
  return QStringLiteral("%L1 / %L2 MB")
      .arg(static_cast<double>(done) / megabyte, 0, 'f', 0)
      .arg(static_cast<double>(total) / megabyte, 0, 'f', 0);
}

// Holds back every input event meant for anything but the progress window,
// from the moment the work starts until it ends, so nothing changes the
// picture a worker reads: the progress window is not modal to Qt, and this
// hold is all that blocks the rest. Escape anywhere asks the work to stop,
// as the progress window's own Escape does, so it still stops the work
// when a person has given the keyboard to the main window meanwhile.
// Closing the main window is not held back: it quits the program.
class InputHold final : public QObject {
 public:
  InputHold(const QProgressDialog& dialog, SharedProgress& progress) : dialog_(dialog), progress_(progress) {
    qApp->installEventFilter(this);
  }
  ~InputHold() override { qApp->removeEventFilter(this); }
  InputHold(const InputHold&) = delete;
  InputHold& operator=(const InputHold&) = delete;

  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::KeyPress:
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) progress_.request_stop();
        [[fallthrough]];
      case QEvent::KeyRelease:
      case QEvent::ShortcutOverride:
      case QEvent::Shortcut:
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseMove:
      case QEvent::Wheel:
      case QEvent::ContextMenu:
      case QEvent::TabletPress:
      case QEvent::TabletRelease:
      case QEvent::TabletMove:
      case QEvent::TouchBegin:
      case QEvent::TouchUpdate:
      case QEvent::TouchEnd: return !in_dialog(watched);
      default: return false;
    }
  }

 private:
  // The dialog, its window, or anything it owns (its widgets, and the
  // shortcut by which Escape presses 中止).
  bool in_dialog(QObject* watched) const {
    if (watched == dialog_.windowHandle()) return true;
    for (const QObject* object = watched; object != nullptr; object = object->parent()) {
      if (object == &dialog_) return true;
    }
    return false;
  }

  const QProgressDialog& dialog_;
  SharedProgress& progress_;
};

}  // namespace

void pace_long_work_for_tests(std::chrono::milliseconds per_piece) { test_pace_ms.store(per_piece.count()); }

void run_long_work(QWidget* window, const QString& title, const std::function<void(Progress&)>& work) {
  SharedProgress progress;
  QProgressDialog dialog(QString(), QStringLiteral("中止"), 0, steps, window);
  dialog.setObjectName(QStringLiteral("progress_dialog"));
  dialog.setWindowTitle(title);
  // Modal in effect (the hold below keeps input from the other windows,
  // and the window manager keeps a window's dialog above it) but not to Qt,
  // which drops a close event meant for a window that a modal window
  // blocks: closing the main window during the work would do nothing. As it
  // is, the window closes and the program quits, as after 終了.
  dialog.setWindowModality(Qt::NonModal);
  dialog.setAutoReset(false);
  dialog.setAutoClose(false);
  dialog.setMinimumDuration(shown_after_ms);
  dialog.setLabelText(progress_text(0, 0, ProgressUnit::bytes));
  // 中止, Escape in the window and closing it.
  QObject::connect(&dialog, &QProgressDialog::canceled, [&progress] { progress.request_stop(); });
  QObject::connect(&dialog, &QDialog::rejected, [&progress] { progress.request_stop(); });
  const InputHold hold(dialog, progress);

  QEventLoop loop;
  std::exception_ptr thrown;
  std::atomic<bool> ended{false};
  std::thread worker([&] {
    try {
      work(progress);
    } catch (...) {
      thrown = std::current_exception();
    }
    ended.store(true);
    QMetaObject::invokeMethod(
        &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
  });

  QTimer updates;
  QObject::connect(&updates, &QTimer::timeout, [&] {
    if (progress.stop_requested()) return;
    const std::uint64_t total = progress.total();
    const std::uint64_t done = std::min(progress.done(), total);
    const QString text = progress_text(done, total, progress.unit());
    if (dialog.labelText() != text) dialog.setLabelText(text);
    // Shows the window once the work has lasted half a second, or sooner
    // when what is done so far says it will last longer than that.
    dialog.setValue(total == 0 ? 0 : static_cast<int>(done * steps / total));
  });
  // Starts the clock of the window's appearance.
  dialog.setValue(0);
  updates.start(update_ms);
  // Returns early when the program quits; the work then stops too.
  loop.exec();
  if (!ended.load()) progress.request_stop();
  worker.join();
  updates.stop();
  if (thrown) std::rethrow_exception(thrown);
  if (progress.stop_requested()) throw Stopped();
}

}  // namespace tesselka
