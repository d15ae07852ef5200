#include "editor/art_canvas.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QScrollBar>
#include <QWheelEvent>

namespace tesselka {

namespace {

// What a pixel along one axis shows: a cell index (0 or more) or one of these.
constexpr int outside_picture = -1;
constexpr int grid_line = -2;

constexpr QRgb black = 0xff000000;
constexpr QRgb white = 0xffffffff;

// Boundary k, in pixels of `unit` pixels per cell.
long boundary(int k, double unit) { return std::lround(k * unit); }

// Classifies `count` pixels along one axis, starting at pixel `first` from the
// canvas origin, for a picture of `cells` cells of `unit` pixels each and grid
// lines `line_width` pixels wide.
void classify_axis(double unit, int cells, int line_width, long first, int count, std::vector<int>& kinds) {
  kinds.resize(static_cast<std::size_t>(count));
  const long end = boundary(cells, unit) + line_width;
  int k = first <= 0 ? 0 : static_cast<int>(std::min<double>(cells, std::floor(first / unit)));
  while (k > 0 && boundary(k, unit) > first) --k;
  for (int i = 0; i < count; ++i) {
    const long pixel = first + i;
    if (pixel < 0 || pixel >= end) {
      kinds[i] = outside_picture;
      continue;
    }
    while (k < cells && boundary(k + 1, unit) <= pixel) ++k;
    kinds[i] = pixel < boundary(k, unit) + line_width ? grid_line : k;
  }
}

void fill_scan_line(QRgb* line, const std::vector<int>& column_kinds, int row_kind, const ArtData& cells,
                    QRgb background) {
  const std::size_t count = column_kinds.size();
  if (row_kind == outside_picture) {
    std::fill(line, line + count, white);
  } else if (row_kind == grid_line) {
    for (std::size_t i = 0; i < count; ++i) line[i] = column_kinds[i] == outside_picture ? white : black;
  } else {
    const std::uint32_t* row = cells.row(row_kind);
    for (std::size_t i = 0; i < count; ++i) {
      const int kind = column_kinds[i];
      if (kind >= 0) {
        const std::uint32_t bits = row[kind];
        line[i] = bits == ArtData::empty_cell ? background : (bits & ColorText::rgb_mask) | black;
      } else {
        line[i] = kind == grid_line ? black : white;
      }
    }
  }
}

}  // namespace

ArtCanvas::ArtCanvas(const Picture& picture, QWidget* parent)
    : QWidget(parent),
      picture_(picture),
      scrollbar_x_(new QScrollBar(Qt::Horizontal, parent)),
      scrollbar_y_(new QScrollBar(Qt::Vertical, parent)) {
  setFixedSize(Picture::cvs_art_length, Picture::cvs_art_length);
  setFocusPolicy(Qt::NoFocus);
  setMouseTracking(true);
  // paintEvent covers every pixel it is asked for.
  setAttribute(Qt::WA_OpaquePaintEvent);

  scrollbar_x_->setObjectName(QStringLiteral("scrollbar_x"));
  scrollbar_y_->setObjectName(QStringLiteral("scrollbar_y"));
  for (QScrollBar* bar : {scrollbar_x_, scrollbar_y_}) {
    bar->setFocusPolicy(Qt::NoFocus);
    // An arrow moves a tenth of the view, a page the whole view.
    bar->setSingleStep(Picture::cvs_art_length / 10);
    bar->setPageStep(Picture::cvs_art_length);
    connect(bar, &QScrollBar::valueChanged, this, [this] { update(); });
  }
  update_scroll_region();
}

QPoint ArtCanvas::scroll_offset() const { return {scrollbar_x_->value(), scrollbar_y_->value()}; }

CanvasPoint ArtCanvas::canvas_point(QPointF widget_position) const {
  return {widget_position.x() + scrollbar_x_->value(), widget_position.y() + scrollbar_y_->value()};
}

QSize ArtCanvas::scroll_extent() const {
  const double length = picture_.square_length;
  // The last grid line lies on the pixel at round(side * length).
  const auto extent = [length](int cells) {
    return static_cast<int>(std::max<long>(least_scroll_extent, boundary(cells, length) + 1));
  };
  return {extent(picture_.art_width()), extent(picture_.art_height())};
}

void ArtCanvas::update_scroll_region() {
  const QSize extent = scroll_extent();
  scrollbar_x_->setRange(0, extent.width() - width());
  scrollbar_y_->setRange(0, extent.height() - height());
}

void ArtCanvas::draw_squares() {
  update_scroll_region();
  update();
}

void ArtCanvas::draw_pixels_on_cvs_data() { update(); }

void ArtCanvas::draw_cell(CellPos cell) { draw_cells({cell.column, cell.row, cell.column, cell.row}); }

void ArtCanvas::draw_cells(const CellRect& cells) {
  const double length = picture_.square_length;
  const QPoint offset = scroll_offset();
  // One pixel of margin each way covers the outline lines and rounding at
  // any device pixel ratio.
  const QPoint top_left(static_cast<int>(std::floor(cells.first_column * length)) - 1,
                        static_cast<int>(std::floor(cells.first_row * length)) - 1);
  const QPoint bottom_right(static_cast<int>(std::ceil((cells.last_column + 1) * length)) + 1,
                            static_cast<int>(std::ceil((cells.last_row + 1) * length)) + 1);
  const QRect area = QRect(top_left - offset, bottom_right - offset).intersected(rect());
  if (!area.isEmpty()) update(area);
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
  update(dirty);
}

void ArtCanvas::delete_preview() {
  if (!preview_) return;
  const QRegion dirty = preview_region();
  preview_.reset();
  update(dirty);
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
  return region.intersected(rect());
}

void ArtCanvas::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  const qreal ratio = devicePixelRatioF();
  for (const QRect& area : event->region()) paint_cells(painter, area, ratio);
  if (preview_) paint_preview(painter, ratio);
}

void ArtCanvas::paint_cells(QPainter& painter, const QRect& area, qreal ratio) {
  if (area.isEmpty()) return;
  const QPoint offset = scroll_offset();
  const double unit = picture_.square_length * ratio;
  const int line_width = std::max(1, static_cast<int>(std::lround(ratio)));
  const int columns = static_cast<int>(std::lround(area.width() * ratio));
  const int rows = static_cast<int>(std::lround(area.height() * ratio));

  classify_axis(unit, picture_.art_width(), line_width, std::lround((area.x() + offset.x()) * ratio), columns,
                column_kinds_);
  classify_axis(unit, picture_.art_height(), line_width, std::lround((area.y() + offset.y()) * ratio), rows,
                row_kinds_);

  if (paint_buffer_.width() < columns || paint_buffer_.height() < rows) {
    paint_buffer_ = QImage(std::max(paint_buffer_.width(), columns), std::max(paint_buffer_.height(), rows),
                           QImage::Format_RGB32);
  }

  const ArtData& cells = picture_.art_data();
  const QRgb background = picture_.bg_color.rgb() | black;
  const std::size_t line_bytes = static_cast<std::size_t>(columns) * sizeof(QRgb);
  for (int y = 0; y < rows; ++y) {
    auto* line = reinterpret_cast<QRgb*>(paint_buffer_.scanLine(y));
    if (y > 0 && row_kinds_[y] == row_kinds_[y - 1]) {
      std::memcpy(line, paint_buffer_.constScanLine(y - 1), line_bytes);
    } else {
      fill_scan_line(line, column_kinds_, row_kinds_[y], cells, background);
    }
  }
  // Source pixels are device pixels, so at an integer ratio this copies one
  // to one.
  painter.drawImage(QRectF(area), paint_buffer_, QRectF(0, 0, columns, rows));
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
  if (event->button() == Qt::LeftButton) {
    emit left_pressed({point.x, point.y});
  } else if (event->button() == Qt::RightButton) {
    emit right_pressed({point.x, point.y});
  }
  event->accept();
}

void ArtCanvas::mouseMoveEvent(QMouseEvent* event) {
  const CanvasPoint point = canvas_point(event->position());
  emit pointer_moved({point.x, point.y});
  event->accept();
}

void ArtCanvas::wheelEvent(QWheelEvent* event) {
  // The wheel scrolls the view; with Shift, or a sideways wheel, it scrolls
  // across.
  const QPoint angle = event->angleDelta();
  const bool across = event->modifiers().testFlag(Qt::ShiftModifier) || std::abs(angle.x()) > std::abs(angle.y());
  QScrollBar* bar = across ? scrollbar_x_ : scrollbar_y_;
  const int delta = across && angle.x() != 0 ? angle.x() : angle.y();
  // 120 is one notch of a common wheel.
  bar->setValue(bar->value() - delta * bar->singleStep() / 120);
  event->accept();
}

}  // namespace tesselka
