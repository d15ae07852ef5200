#pragma once

#include <QAbstractSpinBox>

namespace tesselka {

// A spin box over the picture side lengths a new canvas may have. Its arrows
// (and the Up and Down keys) step through the list and stop at either end;
// its text cannot be typed into. Starts at the first length.
class SizeSpinBox final : public QAbstractSpinBox {
  Q_OBJECT

 public:
  explicit SizeSpinBox(QWidget* parent = nullptr);

  // The length shown, in cells.
  int value() const;

  void stepBy(int steps) override;

 protected:
  StepEnabled stepEnabled() const override;

 private:
  void show_value();

  int index_ = 0;
};

}  // namespace tesselka
