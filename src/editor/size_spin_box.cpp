#include "editor/size_spin_box.hpp"

#include <algorithm>

#include <QLineEdit>

#include "picture/document.hpp"

namespace tesselka {

namespace {

constexpr int last_index = static_cast<int>(art_lengt_values.size()) - 1;

}  // namespace

SizeSpinBox::SizeSpinBox(QWidget* parent) : QAbstractSpinBox(parent) {
  // Only the text field is read-only: the spin box itself must stay writable,
  // or its arrows would stop too.
  lineEdit()->setReadOnly(true);
  setWrapping(false);
  show_value();
}

int SizeSpinBox::value() const { return art_lengt_values[static_cast<std::size_t>(index_)]; }

void SizeSpinBox::stepBy(int steps) {
  const int index = std::clamp(index_ + steps, 0, last_index);
  if (index == index_) return;
  index_ = index;
  show_value();
}

QAbstractSpinBox::StepEnabled SizeSpinBox::stepEnabled() const {
  StepEnabled enabled = StepNone;
  if (index_ > 0) enabled |= StepDownEnabled;
  if (index_ < last_index) enabled |= StepUpEnabled;
  return enabled;
}

void SizeSpinBox::show_value() {
  lineEdit()->setText(QString::number(value()));
  update();
}

}  // namespace tesselka
