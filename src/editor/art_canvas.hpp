#pragma once

#include <optional>

#include <QAbstractScrollArea>
#include <QPointF>

#include "editor/view_pixels.hpp"
#include "picture/document.hpp"
#include "picture/view.hpp"

class QPainter;
class QRegion;

namespace tesselka {

// The scrollable view of the picture: a viewport 10 pixels in from the scroll
// bars and the area's other edges, onto a scroll region of canvas units (one
// unit is one pixel at device pixel ratio 1). At its natural size, also its
// largest, the viewport is a cvs_art_length square; in a smaller window it
// shrinks, and the scroll region stays the same. It
// keeps no copy of the picture: every paint reads the visible cells and
// bg_color from the Document and renders them with view_pixels.
class ArtCanvas final : public QAbstractScrollArea {
  Q_OBJECT

 public:
  // The least scroll region each way, in canvas units: the largest picture
  // side times the start-up cell length.
  static constexpr int least_scroll_extent = art_lengt_values.back() * View::square_length10;
  // Space around the viewport, in pixels.
  static constexpr int viewport_margin = 10;
  // Line width of the rectangle preview, in canvas units; its dashes are 3
  // units drawn and 3 left out.
  static constexpr double preview_pen_width = 2;

  // `document` and `view` must outlive the canvas.
  ArtCanvas(const Document& document, const View& view, QWidget* parent = nullptr);

  // Canvas point under a position in the viewport: the position plus the
  // scroll offsets.
  CanvasPoint canvas_point(QPointF viewport_position) const;
  // The scroll offsets: the canvas point at the viewport's top-left corner.
  QPoint scroll_offset() const;
  // Scroll region, in canvas units: at least least_scroll_extent each way and
  // always the whole picture with its last grid line.
  QSize scroll_extent() const;

  // The natural size: a cvs_art_length square viewport with its margins and
  // scroll bars.
  QSize sizeHint() const override;

  // The drawing routines. The canvas keeps no drawing of its own: each one
  // asks for a repaint of what it covers, and paintEvent draws it from the
  // Document and the View.
  //
  // The grid of the current size and cell length: sets the scroll region
  // for them and asks for a repaint of the whole view.
  void draw_squares();
  // Every cell in its display colour: asks for a repaint of the whole view.
  void draw_pixels_on_cvs_data();
  // One cell, or a block of cells, in its display colour: asks for a repaint
  // of the area they cover, outlines included.
  void draw_cell(CellPos cell);
  void draw_cells(const CellRect& cells);
  // Grid and every cell, after the size or the cell length changed: drops
  // the rectangle preview, then draw_squares and draw_pixels_on_cvs_data.
  void full_redraw();

  // The dashed outline of a rectangle waiting for its second corner, from
  // `corner0` to `corner1` (canvas points), in `color`; replaces any earlier
  // one.
  void draw_preview(CanvasPoint corner0, CanvasPoint corner1, ColorText color);
  void delete_preview();

 signals:
  // Canvas points of presses and of pointer motion over the viewport.
  void left_pressed(tesselka::CanvasPoint point);
  void right_pressed(tesselka::CanvasPoint point);
  void pointer_moved(tesselka::CanvasPoint point);

 protected:
  void paintEvent(QPaintEvent* event) override;
  // The scroll bars' ranges follow the viewport's size.
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  // Sets both scroll bars' ranges for the current picture and cell length;
  // an offset stays unless the new range no longer holds it.
  void update_scroll_region();
  // The viewport area the preview's outline covers, pen included.
  QRegion preview_region() const;
  void paint_preview(QPainter& painter, qreal ratio) const;

  struct Preview {
    CanvasPoint corner0;
    CanvasPoint corner1;
    ColorText color;
  };

  const Document& document_;
  const View& view_;
  // Kept to spare an allocation per paint; holds one band of rows.
  ViewPixelsScratch scratch_;
  std::optional<Preview> preview_;
  QSize natural_size_;
};

}  // namespace tesselka
