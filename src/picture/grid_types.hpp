#pragma once

namespace tesselka {

// A point on the art canvas in canvas units; origin at the top-left corner of
// cell (0, 0), x to the right, y downwards.
struct CanvasPoint {
  double x = 0;
  double y = 0;
  friend bool operator==(const CanvasPoint&, const CanvasPoint&) = default;
};

// A cell's column and row; row 0 is the top row, column 0 the left column.
struct CellPos {
  int column = 0;
  int row = 0;
  friend bool operator==(const CellPos&, const CellPos&) = default;
};

// The cells of columns first_column..last_column and rows first_row..last_row,
// both ends included.
struct CellRect {
  int first_column = 0;
  int first_row = 0;
  int last_column = 0;
  int last_row = 0;
  friend bool operator==(const CellRect&, const CellRect&) = default;
};

// Width then height of a picture, in cells.
struct PictureSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const PictureSize&, const PictureSize&) = default;
};

}  // namespace tesselka
