#include "editor/tesselka.hpp"

#include <QApplication>
#include <QButtonGroup>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QRadioButton>
#include <QVBoxLayout>

#include "editor/art_canvas.hpp"
#include "editor/busy_cursor.hpp"
#include "editor/color_swatch.hpp"
#include "editor/desktop.hpp"
#include "editor/guard.hpp"
#include "editor/long_work.hpp"
#include "editor/new_canvas_dialog.hpp"
#include "files/data_file.hpp"
#include "files/failure.hpp"
#include "files/image_export.hpp"

namespace tesselka {

namespace {

// Width of a label set to hold `characters` characters: that many digit
// widths plus a little padding on each side.
int character_width(const QWidget& widget, int characters) {
  return widget.fontMetrics().horizontalAdvance(QLatin1Char('0')) * characters + 4;
}

QLabel* make_label(const QString& text, const char* name, QWidget* parent, int characters = 0) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setAlignment(Qt::AlignCenter);
  if (characters > 0) label->setFixedWidth(character_width(*label, characters));
  return label;
}

// For screen readers: the mode buttons carry no text and the swatches and the
// canvas are bare drawing surfaces, so each gets a name and a description.
void describe(QWidget* widget, const QString& name, const QString& description) {
  widget->setAccessibleName(name);
  widget->setAccessibleDescription(description);
}

QRadioButton* make_radio(const char* name, QWidget* parent) {
  auto* radio = new QRadioButton(parent);
  radio->setObjectName(QString::fromLatin1(name));
  radio->setFocusPolicy(Qt::NoFocus);
  return radio;
}

}  // namespace

Tesselka::Tesselka(Desktop& desktop, QWidget* parent)
    : QFrame(parent),
      desktop_(desktop),
      guard_([this](const QString& text) { desktop_.show_failure(window(), text); }),
      viewer_images_(std::make_unique<ViewerImages>()) {
  setObjectName(QStringLiteral("Tesselka"));
  // Never larger than its natural size; smaller in a small window, where only
  // the canvas gives way.
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
  set_title();

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  build_left_panel();
  build_canvas_panel();
  // The left panel keeps 5 pixels all round and stays at the top.
  auto* left = new QVBoxLayout;
  left->setContentsMargins(5, 5, 5, 5);
  left->addWidget(ui_.frm0, 0, Qt::AlignLeft | Qt::AlignTop);
  layout->addLayout(left);
  layout->addWidget(ui_.frm1, 0, Qt::AlignVCenter);

  describe(ui_.cvs_pixel_color, QStringLiteral("ピクセル"), QStringLiteral("描画色。押すと色を選べます"));
  describe(ui_.cvs_bg_color, QStringLiteral("背景"), QStringLiteral("背景色。押すと色を選べます"));
  describe(ui_.radio_pen_dot, QStringLiteral("点"), QStringLiteral("左クリックで 1 マスずつ塗ります"));
  describe(ui_.radio_pen_line, QStringLiteral("矩形"), QStringLiteral("2 回の左クリックで矩形を塗りつぶします"));
  describe(ui_.cvs_art, QStringLiteral("キャンバス"),
           QStringLiteral("ドット絵の描画領域。左ボタンで塗り、右ボタンで消します"));

  ui_.cvs_art->draw_squares();
  ui_.cvs_pixel_color->draw_square_with_selected_color(tool_.pixel_color);
  ui_.cvs_bg_color->draw_square_with_selected_color(document_.bg_color);
}

Tesselka::~Tesselka() = default;

void Tesselka::set_title() {
  setWindowTitle(QStringLiteral("Tesselka (%1x%2)").arg(document_.art_width()).arg(document_.art_height()));
}

void Tesselka::build_left_panel() {
  ui_.frm0 = new QFrame(this);
  ui_.frm0->setObjectName(QStringLiteral("frm0"));
  ui_.frm0->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  auto* panel = new QVBoxLayout(ui_.frm0);
  panel->setContentsMargins(0, 0, 0, 0);
  panel->setSpacing(0);

  ui_.frm0a = new QGroupBox(QStringLiteral("色"), ui_.frm0);
  ui_.frm0a->setObjectName(QStringLiteral("frm0a"));
  auto* colors = new QGridLayout(ui_.frm0a);
  ui_.label_pixel_color = make_label(QStringLiteral("ピクセル"), "label_pixel_color", ui_.frm0a, 8);
  ui_.cvs_pixel_color = new ColorSwatch(20, ui_.frm0a);
  ui_.cvs_pixel_color->setObjectName(QStringLiteral("cvs_pixel_color"));
  ui_.label_bg_color = make_label(QStringLiteral("背景"), "label_bg_color", ui_.frm0a);
  ui_.cvs_bg_color = new ColorSwatch(25, ui_.frm0a);
  ui_.cvs_bg_color->setObjectName(QStringLiteral("cvs_bg_color"));
  connect_guarded(ui_.cvs_pixel_color, &ColorSwatch::pressed, this, guard_, "on_click_pixel_color",
                  [this] { on_click_pixel_color(); });
  connect_guarded(ui_.cvs_bg_color, &ColorSwatch::pressed, this, guard_, "on_click_bg_color",
                  [this] { on_click_bg_color(); });
  colors->addWidget(ui_.label_pixel_color, 0, 0, Qt::AlignCenter);
  colors->addWidget(ui_.cvs_pixel_color, 0, 1, Qt::AlignCenter);
  colors->addWidget(ui_.label_bg_color, 1, 0, Qt::AlignCenter);
  colors->addWidget(ui_.cvs_bg_color, 1, 1, Qt::AlignCenter);
  panel->addWidget(ui_.frm0a, 0, Qt::AlignLeft | Qt::AlignTop);

  ui_.frm0b = new QGroupBox(QStringLiteral("モード"), ui_.frm0);
  ui_.frm0b->setObjectName(QStringLiteral("frm0b"));
  auto* modes = new QGridLayout(ui_.frm0b);
  ui_.label_pen_dot = make_label(QStringLiteral("点"), "label_pen_dot", ui_.frm0b, 8);
  ui_.radio_pen_dot = make_radio("radio_pen_dot", ui_.frm0b);
  ui_.label_pen_line = make_label(QStringLiteral("矩形"), "label_pen_line", ui_.frm0b);
  ui_.radio_pen_line = make_radio("radio_pen_line", ui_.frm0b);
  modes->addWidget(ui_.label_pen_dot, 0, 0, Qt::AlignCenter);
  modes->addWidget(ui_.radio_pen_dot, 0, 1, Qt::AlignCenter);
  modes->addWidget(ui_.label_pen_line, 1, 0, Qt::AlignCenter);
  modes->addWidget(ui_.radio_pen_line, 1, 1, Qt::AlignCenter);
  panel->addWidget(ui_.frm0b, 0, Qt::AlignHCenter | Qt::AlignTop);

  // The two buttons stand for pen_mode: exactly one is selected.
  ui_.pen_mode_buttons = new QButtonGroup(this);
  ui_.pen_mode_buttons->addButton(ui_.radio_pen_dot);
  ui_.pen_mode_buttons->addButton(ui_.radio_pen_line);
  ui_.radio_pen_dot->setChecked(tool_.pen_mode == PenMode::dot);
  ui_.radio_pen_line->setChecked(tool_.pen_mode == PenMode::line);
  connect_guarded(ui_.radio_pen_dot, &QRadioButton::clicked, this, guard_, "radio_pen_click",
                  [this] { radio_pen_click(PenMode::dot); });
  connect_guarded(ui_.radio_pen_line, &QRadioButton::clicked, this, guard_, "radio_pen_click",
                  [this] { radio_pen_click(PenMode::line); });
}

void Tesselka::build_canvas_panel() {
  ui_.frm1 = new QFrame(this);
  ui_.frm1->setObjectName(QStringLiteral("frm1"));
  auto* grid = new QGridLayout(ui_.frm1);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(0);

  ui_.cvs_art = new ArtCanvas(document_, view_, ui_.frm1);
  ui_.cvs_art->setObjectName(QStringLiteral("cvs_art"));
  connect_guarded(ui_.cvs_art, &ArtCanvas::left_pressed, this, guard_, "on_left_click_cvs_art",
                  [this](CanvasPoint point) { on_left_click_cvs_art(point); });
  connect_guarded(ui_.cvs_art, &ArtCanvas::right_pressed, this, guard_, "on_right_click_cvs_art",
                  [this](CanvasPoint point) { on_right_click_cvs_art(point); });
  connect_guarded(ui_.cvs_art, &ArtCanvas::pointer_moved, this, guard_, "move_in_cvs_art",
                  [this](CanvasPoint point) { move_in_cvs_art(point); });
  grid->addWidget(ui_.cvs_art, 0, 0);
}

void Tesselka::zoom_display(double ratio) {
  view_.zoom_by(ratio);
  ui_.cvs_art->full_redraw();
}

void Tesselka::reset_pen_mode() {
  tool_.line_point0.reset();
  ui_.cvs_art->delete_preview();
}

std::optional<PictureSize> Tesselka::new_canvas() { return NewCanvasDialog(window()).ask(); }

void Tesselka::new_canvas_menu() {
  const std::optional<PictureSize> new_canvas_info = new_canvas();
  if (!new_canvas_info) return;
  document_.art_data = ArtData(new_canvas_info->width, new_canvas_info->height);
  set_title();
  view_.zoom_by(1);
  // The empty cells are drawn too, so they show bg_color. The tool state,
  // a waiting corner included, stays.
  ui_.cvs_art->full_redraw();
}

void Tesselka::art_clear() {
  document_.art_data.clear();
  ui_.cvs_art->full_redraw();
}

namespace {

const FileType data_file_type{QStringLiteral("json file"), QStringLiteral("*.json")};

}  // namespace

namespace {

// The progress window's title: the command and the file's name.
QString work_title(const QString& command, const QString& path) {
  return QStringLiteral("Tesselka: ") + command + QStringLiteral("：") + QFileInfo(path).fileName();
}

}  // namespace

void Tesselka::art_save() {
  const std::optional<QString> path =
      desktop_.ask_save_path(this, QStringLiteral("Tesselka: データの保存"), data_file_type, QStringLiteral("json"));
  if (!path) return;
  const BusyCursor busy;
  // The worker reads the picture while the window shows it; nothing changes
  // it meanwhile.
  run_long_work(window(), work_title(QStringLiteral("データファイル保存"), *path),
                [&](Progress& progress) { save_data_file(*path, document_, &progress); });
}

void Tesselka::art_load() {
  const std::optional<QString> path =
      desktop_.ask_open_path(this, QStringLiteral("Tesselka: データの読み込み"), data_file_type);
  if (!path) return;
  const BusyCursor busy;
  // The whole file is read and checked into a picture of its own before
  // anything changes; a stopped load changes nothing.
  std::optional<Document> loaded;
  run_long_work(window(), work_title(QStringLiteral("データファイル読み込み"), *path),
                [&](Progress& progress) { loaded.emplace(load_data_file(*path, &progress)); });
  document_ = std::move(*loaded);
  set_title();
  // At the current zoom; the drawing colour and the tool state stay.
  ui_.cvs_art->full_redraw();
  ui_.cvs_bg_color->draw_square_with_selected_color(document_.bg_color);
}

void Tesselka::export_image_file(const QString& fmt) {
  const QString title =
      QStringLiteral("Tesselka: ") + fmt + QStringLiteral("形式での") + QStringLiteral("イメージファイルの保存");
  const FileType type{fmt + QStringLiteral(" file"), QStringLiteral("*.") + fmt};
  const std::optional<QString> path = desktop_.ask_save_path(this, title, type, fmt);
  if (!path) return;
  const BusyCursor busy;
  run_long_work(window(), work_title(QStringLiteral("ドット絵のエクスポート"), *path),
                [&](Progress& progress) { export_image(*path, document_, &progress); });
}

void Tesselka::show_image() {
  const BusyCursor busy;
  QString image;
  run_long_work(window(), QStringLiteral("Tesselka: ドット絵の表示"),
                [&](Progress& progress) { image = viewer_images_->write(document_, &progress); });
  // A viewer that fails after this command has returned is reported as
  // this command's failure, if the editor is still there.
  desktop_.show_image_file(image, [editor = QPointer<Tesselka>(this)](const Failure& failure) {
    if (editor) editor->guard_.run("show_image", [&failure] { throw failure; });
  });
}

void Tesselka::on_left_click_cvs_art(CanvasPoint point) {
  if (tool_.pen_mode == PenMode::line) {
    on_click_cvs_art_in_line_mode(point);
  } else {
    on_click_cvs_art_in_dot_mode(point);
  }
}

void Tesselka::on_click_cvs_art_in_dot_mode(CanvasPoint point) {
  const CellPos cell = view_.cell_at(point);
  if (!document_.in_bounds(cell)) return;
  document_.art_data.set(cell, tool_.pixel_color);
  ui_.cvs_art->draw_cell(cell);
}

void Tesselka::on_click_cvs_art_in_line_mode(CanvasPoint point) {
  if (!tool_.line_point0) {
    // The first corner is kept as a canvas point, in bounds or not, and
    // becomes a cell only at the second press, at that moment's cell length.
    tool_.line_point0 = point;
    return;
  }
  const std::optional<CellRect> painted =
      document_.fill_rectangle(view_.cell_at(*tool_.line_point0), view_.cell_at(point), tool_.pixel_color);
  if (painted) ui_.cvs_art->draw_cells(*painted);
  reset_pen_mode();
}

void Tesselka::on_right_click_cvs_art(CanvasPoint point) {
  // Erases in either mode; a waiting rectangle keeps waiting.
  const CellPos cell = view_.cell_at(point);
  if (!document_.in_bounds(cell)) return;
  document_.art_data.erase(cell);
  ui_.cvs_art->draw_cell(cell);
}

void Tesselka::move_in_cvs_art(CanvasPoint point) {
  if (tool_.pen_mode != PenMode::line || !tool_.line_point0) return;
  ui_.cvs_art->draw_preview(*tool_.line_point0, point, tool_.pixel_color);
}

bool Tesselka::pick_color(const QString& title, ColorText& color, ColorSwatch& swatch) {
  const std::optional<ColorText> picked = desktop_.choose_color(this, title);
  if (!picked) return false;
  color = *picked;
  swatch.draw_square_with_selected_color(color);
  return true;
}

void Tesselka::on_click_pixel_color() {
  // Cells already painted keep their own colours.
  pick_color(QStringLiteral("ピクセルの色"), tool_.pixel_color, *ui_.cvs_pixel_color);
}

void Tesselka::on_click_bg_color() {
  // Every empty cell shows the new colour at once.
  if (pick_color(QStringLiteral("背景色"), document_.bg_color, *ui_.cvs_bg_color))
    ui_.cvs_art->draw_pixels_on_cvs_data();
}

void Tesselka::radio_pen_click(PenMode mode) {
  tool_.pen_mode = mode;
  reset_pen_mode();
}

void Tesselka::key_down(int key) {
  if (key == Qt::Key_Escape) reset_pen_mode();
}

}  // namespace tesselka
