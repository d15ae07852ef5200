// Linked into each program the start-up benchmark starts: when the first
// window has been painted, writes how long since the start (the moment the
// benchmark gave in TESSELKA_STARTED_NS, CLOCK_MONOTONIC) and the resident
// memory to the descriptor in TESSELKA_REPORT_FD, and ends the program's
// event loop. Without those variables it does nothing.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>

namespace {

long long now_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

long resident_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

class FirstPaint final : public QObject {
 public:
  FirstPaint(long long started_ns, int fd) : started_ns_(started_ns), fd_(fd) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!reported_ && event->type() == QEvent::Paint) {
      auto* widget = qobject_cast<QWidget*>(watched);
      if (widget != nullptr && widget->isWindow()) {
        reported_ = true;
        // After this paint and the flush to the screen that follows it.
        QTimer::singleShot(0, [this] { report(); });
      }
    }
    return false;
  }

 private:
  void report() {
    const double ms = static_cast<double>(now_ns() - started_ns_) / 1e6;
    char line[64];
    const int length = std::snprintf(line, sizeof line, "%.3f %ld\n", ms, resident_kb());
    if (write(fd_, line, static_cast<std::size_t>(length)) != length) std::perror("startup probe");
    QCoreApplication::exit(0);
  }

  long long started_ns_;
  int fd_;
  bool reported_ = false;
};

void install_probe() {
  const char* started = std::getenv("TESSELKA_STARTED_NS");
  const char* fd = std::getenv("TESSELKA_REPORT_FD");
  if (started == nullptr || fd == nullptr) return;
  auto* probe = new FirstPaint(std::atoll(started), std::atoi(fd));
  probe->setParent(QCoreApplication::instance());
  QCoreApplication::instance()->installEventFilter(probe);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(install_probe)
