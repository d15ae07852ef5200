/*
 * Feeds Qt's platform interface a close event; callers must then process events.
 */
#include "support/window_system.hpp"

#include <qpa/qwindowsysteminterface.h>

namespace tesselka::testing {

void close_from_window_system(QWindow* window) { QWindowSystemInterface::handleCloseEvent(window); }

}  // namespace tesselka::testing
