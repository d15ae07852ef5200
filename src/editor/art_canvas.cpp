#include "editor/art_canvas.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QResizeEvent>
#include <QScrollBar>

namespace tesselka {

namespace {

// Every press the canvas receives, with Qt's timestamp, for finding out
// where a press went missing: silent unless asked for, with
// QT_LOGGING_RULES="tesselka.canvas.input.debug=true".
Q_LOGGING_CATEGORY(canvas_input, "tesselka.canvas.input", QtWarningMsg)

// Rows of the view rendered at a time: the scratch image holds one band of
// the canvas's width, not a whole screenful (nearly 2 MB at 700 x 700).
constexpr int band_rows = 64;

}  // namespace

ArtCanvas::ArtCanvas(const Document& document, const View& view, QWidget* parent)
    : QAbstractScrollArea(parent), document_(document), view_(view) {
  setFrameStyle(QFrame::NoFrame);
  setFocusPolicy(Qt::NoFocus);
  setViewportMargins(viewport_margin, viewport_margin, viewport_margin, viewport_margin);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // The corner between the scroll bars shows the window's own ground: an
  // empty widget there keeps the style from painting a panel.
  setCornerWidget(new QWidget(this));

  QWidget* area = viewport();
  area->setFocusPolicy(Qt::NoFocus);
  area->setMouseTracking(true);
  // paintEvent covers every pixel it is asked for.
  area->setAutoFillBackground(false);
  area->setAttribute(Qt::WA_OpaquePaintEvent);

  horizontalScrollBar()->setObjectName(QStringLiteral("scrollbar_x"));
  verticalScrollBar()->setObjectName(QStringLiteral("scrollbar_y"));
  for (QScrollBar* bar : {horizontalScrollBar(), verticalScrollBar()}) {
    bar->setFocusPolicy(Qt::NoFocus);
    // An arrow moves a tenth of the full view.
    bar->setSingleStep(View::cvs_art_length / 10);
  }
  // The full view is the natural size and the largest: a larger window only
  // adds space around the canvas. A smaller one shrinks the viewport, and
  // the scroll bars, which stay beside it, still reach every cell.
  const int side = View::cvs_art_length + 2 * viewport_margin;
  natural_size_ =
      QSize(side + verticalScrollBar()->sizeHint().width(), side + horizontalScrollBar()->sizeHint().height());
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
  setMaximumSize(natural_size_);
  // Where no layout sizes it, the canvas keeps its natural size.
  resize(natural_size_);
  update_scroll_region();
}

QSize ArtCanvas::sizeHint() const { return natural_size_; }

void ArtCanvas::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  update_scroll_region();
}

QPoint ArtCanvas::scroll_offset() const { return {horizontalScrollBar()->value(), verticalScrollBar()->value()}; }

CanvasPoint ArtCanvas::canvas_point(QPointF viewport_position) const {
  return {viewport_position.x() + horizontalScrollBar()->value(), viewport_position.y() + verticalScrollBar()->value()};
}

QSize ArtCanvas::scroll_extent() const {
  const double length = view_.square_length();
  // The last grid line lies on the pixel at round(side * length).
  const auto extent = [length](int cells) {
    return static_cast<int>(std::max<long>(least_scroll_extent, std::lround(cells * length) + 1));
  };
  return {extent(document_.art_width()), extent(document_.art_height())};
}

void ArtCanvas::update_scroll_region() {
  const QSize extent = scroll_extent();
  const QSize shown = viewport()->size();
  // A page is the whole view; the last offset shows the region's far edge at
  // the viewport's far edge.
  horizontalScrollBar()->setPageStep(shown.width());
  verticalScrollBar()->setPageStep(shown.height());
  horizontalScrollBar()->setRange(0, std::max(0, extent.width() - shown.width()));
  verticalScrollBar()->setRange(0, std::max(0, extent.height() - shown.height()));
}

void ArtCanvas::draw_squares() {
  update_scroll_region();
  viewport()->update();
}

void ArtCanvas::draw_pixels_on_cvs_data() { viewport()->update(); }

void ArtCanvas::draw_cell(CellPos cell) { draw_cells({cell.column, cell.row, cell.column, cell.row}); }

void ArtCanvas::draw_cells(const CellRect& cells) {
  const double length = view_.square_length();
  const QPoint offset = scroll_offset();
  // One pixel of margin each way covers the outline lines and rounding at
  // any device pixel ratio.
  const QPoint top_left(static_cast<int>(std::floor(cells.first_column * length)) - 1,
                        static_cast<int>(std::floor(cells.first_row * length)) - 1);
  const QPoint bottom_right(static_cast<int>(std::ceil((cells.last_column + 1) * length)) + 1,
                            static_cast<int>(std::ceil((cells.last_row + 1) * length)) + 1);
  const QRect area = QRect(top_left - offset, bottom_right - offset).intersected(viewport()->rect());
  if (!area.isEmpty()) viewport()->update(area);
}

void ArtCanvas::full_redraw() {
  preview_.reset();
  draw_squares();
  draw_pixels_on_cvs_data();
}

void ArtCanvas::draw_preview(CanvasPoint corner0, CanvasPoint corner1, ColorText color) {
  QRegion dirty = preview_region();
  preview_ = Preview{corner0, corner1, color};
  dirty += preview_region();
  viewport()->update(dirty);
}

void ArtCanvas::delete_preview() {
  if (!preview_) return;
  const QRegion dirty = preview_region();
  preview_.reset();
  viewport()->update(dirty);
}

QRegion ArtCanvas::preview_region() const {
  if (!preview_) return {};
  const QPoint offset = scroll_offset();
  const QRectF outline =
      QRectF(QPointF(preview_->corner0.x, preview_->corner0.y), QPointF(preview_->corner1.x, preview_->corner1.y))
          .normalized()
          .translated(-offset);
  // The four sides, each as wide as the pen plus a pixel each way for
  // rounding.
  const double reach = preview_pen_width / 2 + 1;
  const QRectF outer = outline.adjusted(-reach, -reach, reach, reach);
  const QRectF inner = outline.adjusted(reach, reach, -reach, -reach);
  QRegion region(outer.toAlignedRect());
  if (inner.width() > 0 && inner.height() > 0) region -= QRegion(inner.toAlignedRect().adjusted(1, 1, -1, -1));
  return region.intersected(viewport()->rect());
}

void ArtCanvas::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  const qreal ratio = viewport()->devicePixelRatioF();
  const QPoint offset = scroll_offset();
  // At an integer ratio each band's device rows are exactly its share of the
  // area's; at another one, bands rounded apart could leave a seam, so the
  // area is one band.
  const int band_height = ratio == std::round(ratio) ? band_rows : std::numeric_limits<int>::max();
  for (const QRect& whole : event->region()) {
    for (int top = whole.top(); top <= whole.bottom(); top += std::min(band_height, whole.bottom() + 1 - top)) {
      const QRect area(whole.left(), top, whole.width(), std::min(band_height, whole.bottom() + 1 - top));
      QSize pixels;
      try {
        pixels = view_pixels(document_, view_, area.translated(offset), ratio, scratch_);
      } catch (const std::bad_alloc&) {
        // Nothing may leave a paint event; the area is then left plain below.
      }
      if (pixels.isEmpty()) {
        // No memory for the view's pixels: the area shows plain white rather
        // than whatever was there, and the next paint tries again.
        painter.fillRect(area, Qt::white);
        continue;
      }
      // Source pixels are device pixels, so at an integer ratio this copies
      // one to one.
      painter.drawImage(QRectF(area), scratch_.image, QRectF(QPointF(0, 0), QSizeF(pixels)));
    }
  }
  if (preview_) paint_preview(painter, ratio);
}

void ArtCanvas::paint_preview(QPainter& painter, qreal ratio) const {
  // Corners go to device pixels by the same rounding as cell boundaries, so
  // the outline sits on the grid wherever it meets it.
  const QPoint offset = scroll_offset();
  const auto device = [ratio](double canvas_units) { return static_cast<double>(std::lround(canvas_units * ratio)); };
  const auto corner = [&](CanvasPoint point) {
    return QPointF(device(point.x - offset.x()), device(point.y - offset.y()));
  };
  const QRectF outline = QRectF(corner(preview_->corner0), corner(preview_->corner1)).normalized();
  // Qt counts dashes in pen widths: at width 2, 1.5 widths are 3 units.
  QPen pen(QColor::fromRgb(preview_->color.rgb()), std::lround(preview_pen_width * ratio), Qt::CustomDashLine,
           Qt::FlatCap, Qt::MiterJoin);
  pen.setDashPattern({1.5, 1.5});
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, false);
  // Draw in device pixels.
  painter.scale(1 / ratio, 1 / ratio);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(outline);
  painter.restore();
}

void ArtCanvas::mousePressEvent(QMouseEvent* event) {
  const CanvasPoint point = canvas_point(event->position());
  qCDebug(canvas_input) << (event->type() == QEvent::MouseButtonDblClick ? "double click" : "press") << "button"
                        << event->button() << "buttons" << event->buttons() << "at" << event->position() << "time"
                        << event->timestamp();
  if (event->button() == Qt::LeftButton) {
    emit left_pressed(point);
  } else if (event->button() == Qt::RightButton) {
    emit right_pressed(point);
  }
  event->accept();
}

// Qt delivers a second press soon after the first, and near it, as a
// double click instead of a press; for the tools every press is a press,
// however quick the hand.
void ArtCanvas::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }

void ArtCanvas::mouseMoveEvent(QMouseEvent* event) {
  emit pointer_moved(canvas_point(event->position()));
  event->accept();
}

}  // namespace tesselka
