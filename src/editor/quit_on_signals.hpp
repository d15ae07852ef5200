#pragma once

#include <QObject>

class QSocketNotifier;

namespace tesselka {

// Turns SIGTERM, SIGINT and SIGHUP into the normal quit: the signal handler
// only writes a byte to a pipe, and the event loop, on reading it, quits the
// application, so main_loop returns and every destructor runs (the viewer's
// private folder is removed). A second such signal, while the first is still
// being handled, ends the program at once as the signal normally does.
//
// One object at a time; the handlers stay in place until it is destroyed.
class QuitOnSignals final : public QObject {
  Q_OBJECT

 public:
  explicit QuitOnSignals(QObject* parent = nullptr);
  ~QuitOnSignals() override;

  QuitOnSignals(const QuitOnSignals&) = delete;
  QuitOnSignals& operator=(const QuitOnSignals&) = delete;

  // Whether the handlers are in place; false when the pipe could not be made.
  bool installed() const { return notifier_ != nullptr; }

 private:
  void on_signal();

  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace tesselka
