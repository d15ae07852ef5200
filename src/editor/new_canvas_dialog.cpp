#include "editor/new_canvas_dialog.hpp"

#include <QLabel>
#include <QPushButton>

#include "editor/size_spin_box.hpp"

namespace tesselka {

namespace {

template <typename T>
T* place(T* widget, const char* name, int x, int y, int width, int height) {
  widget->setObjectName(QString::fromLatin1(name));
  widget->setGeometry(x, y, width, height);
  return widget;
}

}  // namespace

NewCanvasDialog::NewCanvasDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("sub_win"));
  setWindowTitle(QStringLiteral("新規キャンバスのサイズ設定"));
  setWindowModality(Qt::ApplicationModal);
  setFixedSize(240, 180);

  // Fixed positions and sizes, in pixels from the dialog's top-left corner.
  ui_.label_sub1 = place(new QLabel(QStringLiteral("幅（ピクセル）"), this), "label_sub1", 10, 10, 100, 40);
  ui_.spinbox_x = place(new SizeSpinBox(this), "spinbox_x", 150, 10, 80, 40);
  ui_.label_sub2 = place(new QLabel(QStringLiteral("高さ（ピクセル）"), this), "label_sub2", 10, 50, 100, 40);
  ui_.spinbox_y = place(new SizeSpinBox(this), "spinbox_y", 150, 50, 80, 40);
  ui_.button_ok = place(new QPushButton(QStringLiteral("設定"), this), "button_ok", 20, 120, 80, 40);
  ui_.button_cancel = place(new QPushButton(QStringLiteral("キャンセル"), this), "button_cancel", 120, 120, 80, 40);
  ui_.label_sub1->setAlignment(Qt::AlignCenter);
  ui_.label_sub2->setAlignment(Qt::AlignCenter);

  // Return confirms, as in most dialogs.
  ui_.button_ok->setDefault(true);
  connect(ui_.button_ok, &QPushButton::clicked, this, &NewCanvasDialog::sub_win_btn_ok);
  connect(ui_.button_cancel, &QPushButton::clicked, this, &NewCanvasDialog::sub_win_btn_cancel);
  ui_.spinbox_x->setFocus();
}

std::optional<PictureSize> NewCanvasDialog::ask() {
  // Escape and the window's close button reject without an answer.
  answer_.reset();
  exec();
  return answer_;
}

void NewCanvasDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Keys go to the dialog at once, with the width box focused.
  activateWindow();
}

void NewCanvasDialog::sub_win_btn_ok() {
  answer_ = PictureSize{ui_.spinbox_x->value(), ui_.spinbox_y->value()};
  accept();
}

void NewCanvasDialog::sub_win_btn_cancel() {
  answer_.reset();
  reject();
}

}  // namespace tesselka
