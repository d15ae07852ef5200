#include "editor/art_canvas.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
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
  draw_squares();
  draw_pixels_on_cvs_data();
}

void ArtCanvas::paintEvent(QPaintEvent* event) {
  const QRect area = event->rect();
  if (area.isEmpty()) return;
  const qreal ratio = devicePixelRatioF();
  const QPoint offset = scroll_offset();
  const double unit = picture_.square_length * ratio;
  const int line_width = std::max(1, static_cast<int>(std::lround(ratio)));
  const int columns = static_cast<int>(std::lround(area.width() * ratio));
  const int rows = static_cast<int>(std::lround(area.height() * ratio));

  classify_axis(unit, picture_.art_width(), line_width, std::lround((area.x() + offset.x()) * ratio), columns,
                column_kinds_);
  classify_axis(unit, picture_.art_height(), line_width, std::lround((area.y() + offset.y()) * ratio), rows,
                row_kinds_);

  if (paint_buffer_.width() != columns || paint_buffer_.height() != rows) {
    paint_buffer_ = QImage(columns, rows, QImage::Format_RGB32);
  }
  paint_buffer_.setDevicePixelRatio(ratio);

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

  QPainter painter(this);
  painter.drawImage(area.topLeft(), paint_buffer_);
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
