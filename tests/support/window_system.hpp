#pragma once

class QWindow;

namespace tesselka::testing {

// Asks `window` to close as the window system does when a person closes it
// (the window manager's close button): queued, then handled by the event
// loop like any event from the window system, so a window that a modal
// window blocks drops it. QWindow::close() and QWidget::close() skip that
// check.
void close_from_window_system(QWindow* window);

}  // namespace tesselka::testing
