#pragma once

#include <QApplication>
#include <QBackingStore>
#include <QEvent>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QWidget>

namespace tesselka::testing {

// Runs the paints already asked for, and no others: the posted events (the
// update requests of widgets among them), then an update request sent now to
// every visible window, for a platform that would deliver its request later
// from a timer. An update request paints only what update() marked, so a
// command that asked for no repaint leaves the screen as it was.
inline void settle() {
  QCoreApplication::processEvents();
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (!window->isVisible()) continue;
    QEvent request(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(window, &request);
  }
  QCoreApplication::processEvents();
}

// What `widget` shows on the screen, in device pixels: its area of its
// window's backing store once the paints already asked for have run. A null
// image when the backing store keeps no image (a platform that paints
// straight to the screen).
inline QImage on_screen(const QWidget& widget) {
  settle();
  QWidget* window = widget.window();
  QBackingStore* store = window->backingStore();
  if (store == nullptr) return {};
  const auto* stored = dynamic_cast<const QImage*>(store->paintDevice());
  if (stored == nullptr) return {};
  const qreal ratio = window->devicePixelRatio();
  const QRect area(widget.mapTo(window, QPoint(0, 0)) * ratio, widget.size() * ratio);
  return stored->copy(area).convertToFormat(QImage::Format_RGB32);
}

}  // namespace tesselka::testing
