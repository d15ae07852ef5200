#pragma once

#include <cstdint>

#include <QEvent>
#include <QObject>
#include <QPaintEvent>
#include <QRect>
#include <QRegion>
#include <QWidget>

namespace tesselka::testing {

// Whether `region` covers every pixel of `rect`. (QRegion::contains(QRect)
// only asks whether they overlap.)
inline bool covers(const QRegion& region, const QRect& rect) { return QRegion(rect).subtracted(region).isEmpty(); }

// Records the paint events a widget receives while the recorder lives: how
// many covered the whole widget and how many only part of it, and the area
// they covered together. For tests and benchmarks that must show what a
// command painted.
class PaintRecorder final : public QObject {
 public:
  explicit PaintRecorder(QWidget& widget) : widget_(widget) { widget_.installEventFilter(this); }
  ~PaintRecorder() override { widget_.removeEventFilter(this); }
  PaintRecorder(const PaintRecorder&) = delete;
  PaintRecorder& operator=(const PaintRecorder&) = delete;

  std::int64_t paints() const { return whole_ + partial_; }
  std::int64_t whole() const { return whole_; }
  std::int64_t partial() const { return partial_; }
  const QRegion& painted() const { return painted_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &widget_ && event->type() == QEvent::Paint) {
      const QRegion& region = static_cast<QPaintEvent*>(event)->region();
      ++(covers(region, widget_.rect()) ? whole_ : partial_);
      painted_ += region;
    }
    return false;
  }

 private:
  QWidget& widget_;
  std::int64_t whole_ = 0;
  std::int64_t partial_ = 0;
  QRegion painted_;
};

}  // namespace tesselka::testing
