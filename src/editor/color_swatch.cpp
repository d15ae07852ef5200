#include "editor/color_swatch.hpp"

#include <QMouseEvent>
#include <QPainter>

namespace tesselka {

ColorSwatch::ColorSwatch(int side, QWidget* parent) : QWidget(parent) {
  setFixedSize(side, side);
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::PointingHandCursor);
}

void ColorSwatch::draw_square_with_selected_color(ColorText color) {
  color_ = color;
  update();
}

void ColorSwatch::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::white);
  // Pixels 3 to 19 each way: the fill, then a one-pixel black outline on its
  // edge.
  const QRect square(3, 3, 17, 17);
  painter.fillRect(square, QColor::fromRgb(color_.rgb()));
  painter.setPen(QPen(Qt::black, 0));
  painter.drawRect(square.adjusted(0, 0, -1, -1));
}

void ColorSwatch::mousePressEvent(QMouseEvent* event) {
  event->accept();
  emit pressed();
}

}  // namespace tesselka
