#pragma once

#include <QGuiApplication>

namespace tesselka {

// The wait cursor over every window of the program for as long as this
// lives: for work that keeps the event loop from running, such as reading or
// writing a large picture. The cursor comes back however the work ends, a
// failure included, so the message window that follows has the normal one.
class BusyCursor {
 public:
  BusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
  ~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }

  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;
};

}  // namespace tesselka
