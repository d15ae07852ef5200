#pragma once

#include <QProxyStyle>

namespace tesselka {

// The style Qt chose for the application, drawing exactly as it does, but
// without loading every image format plugin installed for the window's first
// paint. Qt reads an image file named without a format by asking each plugin
// about it first (which loads them all) before its own PNG reader takes it,
// and two such reads come with the main window:
// - the menu bar's overflow button (shown only when the menus do not fit)
//   asks for its standard icon as it is built: the icon is made only when it
//   is first drawn or measured;
// - Fusion draws a group box's frame from a PNG it loads by name: that
//   pixmap is read as the PNG it is and put in the pixmap cache first, under
//   the name such a load looks for.
class ApplicationStyle final : public QProxyStyle {
 public:
  // Takes `chosen`, the style Qt made for the application, as the one to
  // draw with (it becomes this style's child).
  explicit ApplicationStyle(QStyle* chosen);

  QIcon standardIcon(StandardPixmap which, const QStyleOption* option, const QWidget* widget) const override;
};

}  // namespace tesselka
