#include "editor/application_style.hpp"

#include <optional>

#include <QFileInfo>
#include <QGuiApplication>
#include <QIconEngine>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QPointer>
#include <QStyleOption>

#include "files/qt_internals.hpp"

namespace tesselka {

namespace {

// An icon that the base style makes at its first use, with the layout
// direction of the moment it was asked for. Until then it stands for an icon
// that is there (not null), as the style's own is.
class DeferredStandardIcon final : public QIconEngine {
 public:
  DeferredStandardIcon(const QStyle* base, QStyle::StandardPixmap which, Qt::LayoutDirection direction,
                       const QWidget* widget)
      : base_(base), which_(which), direction_(direction), widget_(widget) {}

  // QIcon::paint hands the engine a rectangle of the icon's actual size,
  // which the made icon's own alignment leaves as it is.
  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    icon().paint(painter, rect, Qt::AlignCenter, mode, state);
  }
  // At a device pixel ratio of 1 QIcon::pixmap asks its engine for a pixmap
  // of the very size.
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return icon().pixmap(size, 1.0, mode, state);
  }
  // `size` is in device pixels: QIcon::pixmap(logical size, scale) asks for
  // the logical size times the scale, which gives `size` back from size /
  // scale at every scale above 1 (the rounding errors stay under half a
  // pixel).
  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
    if (!(scale > 1.0)) return pixmap(size, mode, state);
    return icon().pixmap(size / scale, scale, mode, state);
  }
  QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return icon().actualSize(size, mode, state);
  }
  QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
    return icon().availableSizes(mode, state);
  }
  QString iconName() override { return icon().name(); }
  bool isNull() override { return made_ ? made_->isNull() : false; }
  QString key() const override { return QStringLiteral("tesselka.deferred_standard_icon"); }
  QIconEngine* clone() const override { return new DeferredStandardIcon(*this); }

 private:
  const QIcon& icon() {
    if (!made_) {
      QStyleOption option;
      option.direction = direction_;
      made_ = base_ ? base_->standardIcon(which_, &option, widget_) : QIcon();
    }
    return *made_;
  }

  QPointer<const QStyle> base_;
  QStyle::StandardPixmap which_;
  Qt::LayoutDirection direction_;
  QPointer<const QWidget> widget_;
  std::optional<QIcon> made_;
};

// Puts the image file at `path` into the pixmap cache as QPixmap::load(path)
// would find it: the same pixels, under the name made of the file's path,
// time and size, and the pixmap type. A name that does not match costs
// nothing but the read: such a load then reads the file itself.
void cache_png_for_load(const QString& path) {
  const QFileInfo info(path);
  if (!info.exists()) return;
  QImageReader reader(path, "png");
  reader.setAutoDetectImageFormat(false);
  const QImage image = reader.read();
  if (image.isNull()) return;
  QPixmapCache::insert(qt_internals::pixmap_load_cache_name(info), QPixmap::fromImage(image));
}

}  // namespace

ApplicationStyle::ApplicationStyle(QStyle* chosen) : QProxyStyle(chosen) {
  if (chosen->name() == QStringLiteral("fusion")) {
    cache_png_for_load(qt_internals::fusion_group_box_frame_path());
  }
}

QIcon ApplicationStyle::standardIcon(StandardPixmap which, const QStyleOption* option, const QWidget* widget) const {
  if (which != SP_ToolBarHorizontalExtensionButton) return QProxyStyle::standardIcon(which, option, widget);
  const Qt::LayoutDirection direction = option != nullptr ? option->direction : QGuiApplication::layoutDirection();
  return QIcon(new DeferredStandardIcon(baseStyle(), which, direction, widget));
}

}  // namespace tesselka
