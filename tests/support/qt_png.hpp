#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>

namespace tesselka::testing {

// `image` as Qt's own PNG writer makes it at its default settings, the
// baseline our writer is measured against; empty if it fails.
inline QByteArray qt_png(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "png");
  return writer.write(image) ? bytes : QByteArray();
}

}  // namespace tesselka::testing
