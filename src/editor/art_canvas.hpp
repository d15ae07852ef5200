#pragma once

#include <optional>
#include <vector>

#include <QImage>
#include <QPointF>
#include <QWidget>

#include "picture/picture.hpp"

class QPainter;
class QRegion;
class QScrollBar;

namespace tesselka {

// The scrollable view of the picture: a cvs_art_length square window onto a
// scroll region of canvas units (one unit is one pixel at device pixel ratio
// 1). It keeps no copy of the picture: every paint reads the visible cells and
// bg_color from the Picture, fills the cells, then draws the black grid lines
// over them. The draw_* calls ask for a repaint of the area they cover.
//
// One rounding rule places everything: boundary k (between cell k-1 and cell
// k) lies at round(k * square_length) canvas units, in device pixels at
// round(k * square_length * ratio). Cell k fills from boundary k to boundary
// k+1; the grid line of boundary k covers its first pixel (two at ratio 2).
class ArtCanvas final : public QWidget {
  Q_OBJECT

 public:
  // The least scroll region each way, in canvas units: the largest picture
  // side times the start-up cell length.
  static constexpr int least_scroll_extent = Picture::art_lengt_values.back() * Picture::square_length10;
  // Line width of the rectangle preview, in canvas units; its dashes are 3
  // units drawn and 3 left out.
  static constexpr double preview_pen_width = 2;

  // `picture` must outlive the canvas. The two scroll bars are made as
  // children of `parent`, which lays them out beside the canvas.
  ArtCanvas(const Picture& picture, QWidget* parent);

  QScrollBar* scrollbar_x() const { return scrollbar_x_; }
  QScrollBar* scrollbar_y() const { return scrollbar_y_; }

  // Canvas point under a position in this widget: the position plus the
  // scroll offsets.
  CanvasPoint canvas_point(QPointF widget_position) const;
  // Scroll region, in canvas units: at least least_scroll_extent each way and
  // always the whole picture with its last grid line.
  QSize scroll_extent() const;

  // The grid of the current size and cell length.
  void draw_squares();
  // Every cell in its display colour.
  void draw_pixels_on_cvs_data();
  // One cell, or a block of cells, in its display colour.
  void draw_cell(CellPos cell);
  void draw_cells(const CellRect& cells);
  // Grid and every cell, after the size or the cell length changed. Drops the
  // rectangle preview.
  void full_redraw();

  // The dashed outline of a rectangle waiting for its second corner, from
  // `corner0` to `corner1` (canvas points), in `color`; replaces any earlier
  // one.
  void draw_preview(CanvasPoint corner0, CanvasPoint corner1, ColorText color);
  void delete_preview();
  bool has_preview() const { return preview_.has_value(); }

 signals:
  // Canvas points of presses and of pointer motion over the canvas.
  void left_pressed(QPointF canvas_point);
  void right_pressed(QPointF canvas_point);
  void pointer_moved(QPointF canvas_point);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  // Sets both scroll bars' ranges for the current picture and cell length;
  // an offset stays unless the new range no longer holds it.
  void update_scroll_region();
  QPoint scroll_offset() const;
  // The widget area the preview's outline covers, pen included.
  QRegion preview_region() const;
  // Paints the cells and grid lines of one widget area.
  void paint_cells(QPainter& painter, const QRect& area, qreal ratio);
  void paint_preview(QPainter& painter, qreal ratio) const;

  struct Preview {
    CanvasPoint corner0;
    CanvasPoint corner1;
    ColorText color;
  };

  const Picture& picture_;
  QScrollBar* scrollbar_x_;
  QScrollBar* scrollbar_y_;

  // Scratch space for paintEvent, kept to spare an allocation per paint; it
  // grows to the largest area painted at once (at most the view), never to the
  // picture.
  QImage paint_buffer_;
  std::vector<int> column_kinds_;
  std::vector<int> row_kinds_;
  std::optional<Preview> preview_;
};

}  // namespace tesselka
