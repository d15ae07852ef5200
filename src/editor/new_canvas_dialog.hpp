#pragma once

#include <optional>

#include <QDialog>

#include "picture/grid_types.hpp"

class QLabel;
class QPushButton;

namespace tesselka {

class SizeSpinBox;

// The modal dialog that asks for the width and height of a new canvas, each
// from the list of side lengths. "設定" accepts; "キャンセル", Escape and
// closing the window reject.
class NewCanvasDialog final : public QDialog {
  Q_OBJECT

 public:
  // `parent` is the main window: the dialog stays above it and, while open,
  // takes all of the application's input.
  explicit NewCanvasDialog(QWidget* parent);

  // Runs the dialog until it is answered: the chosen size, or nothing when
  // it was cancelled or closed.
  std::optional<PictureSize> ask();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // "設定": the answer is the two sizes shown. "キャンセル": no answer.
  void sub_win_btn_ok();
  void sub_win_btn_cancel();

  // The dialog's widgets, each under its object name.
  struct Widgets {
    QLabel* label_sub1 = nullptr;
    SizeSpinBox* spinbox_x = nullptr;
    QLabel* label_sub2 = nullptr;
    SizeSpinBox* spinbox_y = nullptr;
    QPushButton* button_ok = nullptr;
    QPushButton* button_cancel = nullptr;
  };

  std::optional<PictureSize> answer_;
  Widgets ui_;
};

}  // namespace tesselka
