#pragma once

#include <vector>

#include <QImage>
#include <QRect>
#include <QSize>

#include "picture/document.hpp"
#include "picture/view.hpp"

namespace tesselka {

// Reusable storage for view_pixels, for a caller that renders often: it grows
// to the largest area rendered, never to the picture.
struct ViewPixelsScratch {
  QImage image;
  std::vector<int> column_kinds;
  std::vector<int> row_kinds;
};

// What the art canvas shows of `area` (canvas units, origin at the top-left
// corner of cell (0, 0)) at `ratio` device pixels per canvas unit: each cell in
// its display colour, the black grid lines over them, white beyond the
// picture.
//
// One rounding rule places everything: boundary k (between cell k-1 and cell
// k) lies at round(k * square_length * ratio) device pixels. Cell k fills from
// boundary k to boundary k+1; the grid line of boundary k covers its first
// device pixel (two at ratio 2).
QImage view_pixels(const Document& document, const View& view, QRect area, qreal ratio);

// The same into `scratch.image`, whose top-left part of the returned size (in
// device pixels) holds the result. An empty size when `area` is empty or the
// image for it cannot be allocated; `scratch.image` is then null or unchanged.
QSize view_pixels(const Document& document, const View& view, QRect area, qreal ratio, ViewPixelsScratch& scratch);

}  // namespace tesselka
