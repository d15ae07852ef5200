#pragma once

#include <QWidget>

#include "picture/color_text.hpp"

namespace tesselka {

// A small fixed-size square on a white ground that shows one colour in the
// square from (3, 3) to (20, 20), outlined in black, whatever the swatch's
// size. Any mouse button pressed on it emits pressed().
class ColorSwatch final : public QWidget {
  Q_OBJECT

 public:
  ColorSwatch(int side, QWidget* parent = nullptr);

  // Shows `color` in the square from now on: keeps it and asks for a
  // repaint.
  void draw_square_with_selected_color(ColorText color);

 signals:
  void pressed();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  ColorText color_;
};

}  // namespace tesselka
