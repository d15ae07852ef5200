#include "editor/tesselka.hpp"

#include <QApplication>
#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QRadioButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include "editor/art_canvas.hpp"
#include "editor/color_swatch.hpp"
#include "editor/desktop.hpp"
#include "editor/guard.hpp"
#include "editor/new_canvas_dialog.hpp"
#include "files/data_file.hpp"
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

Tesselka::Tesselka(QMainWindow& master, Desktop& desktop) : QFrame(&master), master_(master), desktop_(desktop) {
  setObjectName(QStringLiteral("Tesselka"));
  // Every key pressed in the main window passes through eventFilter.
  master_.installEventFilter(this);
  set_title();

  // The editor sits at the top centre of the window; a larger window only
  // adds empty space around it.
  auto* root = new QWidget(&master_);
  auto* root_layout = new QVBoxLayout(root);
  root_layout->setContentsMargins(0, 0, 0, 0);
  root_layout->addWidget(this, 0, Qt::AlignTop | Qt::AlignHCenter);
  master_.setCentralWidget(root);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

  build_menus();

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  build_left_panel();
  build_canvas_panel();
  // The left panel keeps 5 pixels all round and stays at the top.
  auto* left = new QVBoxLayout;
  left->setContentsMargins(5, 5, 5, 5);
  left->addWidget(frm0, 0, Qt::AlignLeft | Qt::AlignTop);
  layout->addLayout(left);
  layout->addWidget(frm1, 0, Qt::AlignVCenter);

  describe(cvs_pixel_color, QStringLiteral("ピクセル"), QStringLiteral("描画色。押すと色を選べます"));
  describe(cvs_bg_color, QStringLiteral("背景"), QStringLiteral("背景色。押すと色を選べます"));
  describe(radio_pen_dot, QStringLiteral("点"), QStringLiteral("左クリックで 1 マスずつ塗ります"));
  describe(radio_pen_line, QStringLiteral("矩形"), QStringLiteral("2 回の左クリックで矩形を塗りつぶします"));
  describe(cvs_art, QStringLiteral("キャンバス"),
           QStringLiteral("ドット絵の描画領域。左ボタンで塗り、右ボタンで消します"));

  cvs_art->draw_squares();
  cvs_pixel_color->draw_square_with_selected_color(picture_.pixel_color);
  cvs_bg_color->draw_square_with_selected_color(picture_.bg_color);
}

Tesselka::~Tesselka() = default;

void Tesselka::set_title() {
  master_.setWindowTitle(QStringLiteral("Tesselka (%1x%2)").arg(picture_.art_width()).arg(picture_.art_height()));
}

QAction* Tesselka::add_command(QMenu* menu, const QString& label, const char* command,
                               std::function<void()> handler) {
  QAction* action = menu->addAction(label);
  connect(action, &QAction::triggered, this,
          [command, handler = std::move(handler)] { guarded(command, handler); });
  return action;
}

void Tesselka::build_menus() {
  menubar = new QMenuBar(&master_);
  menubar->setObjectName(QStringLiteral("menubar"));

  menu_file = menubar->addMenu(QStringLiteral("ファイル"));
  menu_file->setObjectName(QStringLiteral("menu_file"));
  add_command(menu_file, QStringLiteral("新規キャンバス"), "new_canvas_menu", [this] { new_canvas_menu(); });
  add_command(menu_file, QStringLiteral("キャンバスクリア"), "art_clear", [this] { art_clear(); });
  menu_file->addSeparator();
  add_command(menu_file, QStringLiteral("データファイル保存"), "art_save", [this] { art_save(); });
  add_command(menu_file, QStringLiteral("データファイル読み込み"), "art_load", [this] { art_load(); });
  menu_file->addSeparator();
  menu_export = menu_file->addMenu(QStringLiteral("ドット絵のエクスポート（BMP,PNG,JPG）"));
  menu_export->setObjectName(QStringLiteral("menu_export"));
  const auto add_export = [this](const QString& label, const QString& fmt) {
    add_command(menu_export, label, "export_image_file", [this, fmt] { export_image_file(fmt); });
  };
  add_export(QStringLiteral("BMP 形式"), QStringLiteral("bmp"));
  add_export(QStringLiteral("PNG 形式"), QStringLiteral("png"));
  add_export(QStringLiteral("JPG 形式"), QStringLiteral("jpg"));
  menu_file->addSeparator();
  add_command(menu_file, QStringLiteral("ドット絵の表示(OS標準表示ソフトで）"), "show_image", [this] { show_image(); });
  menu_file->addSeparator();
  add_command(menu_file, QStringLiteral("終了"), "quit", [] { QCoreApplication::quit(); });

  menu_view = menubar->addMenu(QStringLiteral("表示"));
  menu_view->setObjectName(QStringLiteral("menu_view"));
  add_command(menu_view, QStringLiteral("拡大(x 1.1)"), "zoom_display", [this] { zoom_display(1.1); });
  add_command(menu_view, QStringLiteral("リセット（等倍）"), "zoom_display", [this] { zoom_display(1); });
  add_command(menu_view, QStringLiteral("縮小(x 0.9)"), "zoom_display", [this] { zoom_display(0.9); });

  master_.setMenuBar(menubar);
}

void Tesselka::build_left_panel() {
  frm0 = new QFrame(this);
  frm0->setObjectName(QStringLiteral("frm0"));
  auto* panel = new QVBoxLayout(frm0);
  panel->setContentsMargins(0, 0, 0, 0);
  panel->setSpacing(0);

  frm0a = new QGroupBox(QStringLiteral("色"), frm0);
  frm0a->setObjectName(QStringLiteral("frm0a"));
  auto* colors = new QGridLayout(frm0a);
  label_pixel_color = make_label(QStringLiteral("ピクセル"), "label_pixel_color", frm0a, 8);
  cvs_pixel_color = new ColorSwatch(20, frm0a);
  cvs_pixel_color->setObjectName(QStringLiteral("cvs_pixel_color"));
  label_bg_color = make_label(QStringLiteral("背景"), "label_bg_color", frm0a);
  cvs_bg_color = new ColorSwatch(25, frm0a);
  cvs_bg_color->setObjectName(QStringLiteral("cvs_bg_color"));
  connect(cvs_pixel_color, &ColorSwatch::pressed, this,
          [this] { guarded("on_click_pixel_color", [this] { on_click_pixel_color(); }); });
  connect(cvs_bg_color, &ColorSwatch::pressed, this,
          [this] { guarded("on_click_bg_color", [this] { on_click_bg_color(); }); });
  colors->addWidget(label_pixel_color, 0, 0, Qt::AlignCenter);
  colors->addWidget(cvs_pixel_color, 0, 1, Qt::AlignCenter);
  colors->addWidget(label_bg_color, 1, 0, Qt::AlignCenter);
  colors->addWidget(cvs_bg_color, 1, 1, Qt::AlignCenter);
  panel->addWidget(frm0a, 0, Qt::AlignLeft | Qt::AlignTop);

  frm0b = new QGroupBox(QStringLiteral("モード"), frm0);
  frm0b->setObjectName(QStringLiteral("frm0b"));
  auto* modes = new QGridLayout(frm0b);
  label_pen_dot = make_label(QStringLiteral("点"), "label_pen_dot", frm0b, 8);
  radio_pen_dot = make_radio("radio_pen_dot", frm0b);
  label_pen_line = make_label(QStringLiteral("矩形"), "label_pen_line", frm0b);
  radio_pen_line = make_radio("radio_pen_line", frm0b);
  modes->addWidget(label_pen_dot, 0, 0, Qt::AlignCenter);
  modes->addWidget(radio_pen_dot, 0, 1, Qt::AlignCenter);
  modes->addWidget(label_pen_line, 1, 0, Qt::AlignCenter);
  modes->addWidget(radio_pen_line, 1, 1, Qt::AlignCenter);
  panel->addWidget(frm0b, 0, Qt::AlignHCenter | Qt::AlignTop);

  // The two buttons stand for pen_mode: exactly one is selected.
  pen_mode_buttons = new QButtonGroup(this);
  pen_mode_buttons->addButton(radio_pen_dot);
  pen_mode_buttons->addButton(radio_pen_line);
  radio_pen_dot->setChecked(picture_.pen_mode == PenMode::dot);
  radio_pen_line->setChecked(picture_.pen_mode == PenMode::line);
  connect(radio_pen_dot, &QRadioButton::clicked, this,
          [this] { guarded("radio_pen_click", [this] { radio_pen_click(PenMode::dot); }); });
  connect(radio_pen_line, &QRadioButton::clicked, this,
          [this] { guarded("radio_pen_click", [this] { radio_pen_click(PenMode::line); }); });
}

void Tesselka::build_canvas_panel() {
  frm1 = new QFrame(this);
  frm1->setObjectName(QStringLiteral("frm1"));
  auto* grid = new QGridLayout(frm1);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(0);

  cvs_art = new ArtCanvas(picture_, frm1);
  cvs_art->setObjectName(QStringLiteral("cvs_art"));
  const auto canvas_point = [](QPointF point) { return CanvasPoint{point.x(), point.y()}; };
  connect(cvs_art, &ArtCanvas::left_pressed, this, [this, canvas_point](QPointF point) {
    guarded("on_left_click_cvs_art", [&] { on_left_click_cvs_art(canvas_point(point)); });
  });
  connect(cvs_art, &ArtCanvas::right_pressed, this, [this, canvas_point](QPointF point) {
    guarded("on_right_click_cvs_art", [&] { on_right_click_cvs_art(canvas_point(point)); });
  });
  connect(cvs_art, &ArtCanvas::pointer_moved, this, [this, canvas_point](QPointF point) {
    guarded("move_in_cvs_art", [&] { move_in_cvs_art(canvas_point(point)); });
  });
  // 10 pixels around the canvas, inside its grid cell.
  auto* padding = new QVBoxLayout;
  padding->setContentsMargins(10, 10, 10, 10);
  padding->addWidget(cvs_art);
  grid->addLayout(padding, 0, 0);
  grid->addWidget(cvs_art->scrollbar_x(), 1, 0);
  grid->addWidget(cvs_art->scrollbar_y(), 0, 1);
}

void Tesselka::zoom_display(double ratio) {
  picture_.zoom_by(ratio);
  cvs_art->full_redraw();
}

void Tesselka::reset_pen_mode() {
  picture_.line_point0.reset();
  cvs_art->delete_preview();
}

void Tesselka::new_canvas() {
  picture_.new_canvas_info = NewCanvasDialog(&master_).ask();
}

void Tesselka::new_canvas_menu() {
  picture_.new_canvas_info.reset();
  new_canvas();
  if (!picture_.new_canvas_info) return;
  picture_.make_empty_grid(*picture_.new_canvas_info);
  set_title();
  picture_.zoom_by(1);
  // The empty cells are drawn too, so they show bg_color. The tool state,
  // a waiting corner included, stays.
  cvs_art->full_redraw();
}

void Tesselka::art_clear() {
  picture_.clear();
  cvs_art->full_redraw();
}

namespace {

const FileType data_file_type{QStringLiteral("json file"), QStringLiteral("*.json")};

}  // namespace

void Tesselka::art_save() {
  const std::optional<QString> path =
      desktop_.ask_save_path(this, QStringLiteral("Tesselka: データの保存"), data_file_type, QStringLiteral("json"));
  if (!path) return;
  save_data_file(*path, picture_.art_data(), picture_.bg_color);
}

void Tesselka::art_load() {
  const std::optional<QString> path =
      desktop_.ask_open_path(this, QStringLiteral("Tesselka: データの読み込み"), data_file_type);
  if (!path) return;
  // The whole file is read and checked before anything changes.
  PictureFile loaded = load_data_file(*path);
  picture_.replace(std::move(loaded.art_data), loaded.bg_color);
  set_title();
  // At the current zoom; the drawing colour and the tool state stay.
  cvs_art->full_redraw();
  cvs_bg_color->draw_square_with_selected_color(picture_.bg_color);
}

void Tesselka::export_image_file(const QString& fmt) {
  const QString title = QStringLiteral("Tesselka: ") + fmt + QStringLiteral("形式での") +
                        QStringLiteral("イメージファイルの保存");
  const FileType type{fmt + QStringLiteral(" file"), QStringLiteral("*.") + fmt};
  const std::optional<QString> path = desktop_.ask_save_path(this, title, type, fmt);
  if (!path) return;
  export_image(*path, picture_.art_data(), picture_.bg_color);
}

void Tesselka::show_image() {
  if (!viewer_images_) viewer_images_ = std::make_unique<ViewerImages>();
  desktop_.show_image_file(viewer_images_->write(picture_.art_data(), picture_.bg_color));
}

void Tesselka::on_left_click_cvs_art(CanvasPoint point) {
  if (picture_.pen_mode == PenMode::line) {
    on_click_cvs_art_in_line_mode(point);
  } else {
    on_click_cvs_art_in_dot_mode(point);
  }
}

void Tesselka::on_click_cvs_art_in_dot_mode(CanvasPoint point) {
  const CellPos cell = picture_.cell_at(point);
  if (!picture_.in_bounds(cell)) return;
  picture_.paint(cell);
  cvs_art->draw_cell(cell);
}

void Tesselka::on_click_cvs_art_in_line_mode(CanvasPoint point) {
  if (!picture_.line_point0) {
    // The first corner is kept as a canvas point, in bounds or not, and
    // becomes a cell only at the second press, at that moment's cell length.
    picture_.line_point0 = point;
    return;
  }
  const std::optional<CellRect> painted =
      picture_.fill_rectangle(picture_.cell_at(*picture_.line_point0), picture_.cell_at(point));
  if (painted) cvs_art->draw_cells(*painted);
  reset_pen_mode();
}

void Tesselka::on_right_click_cvs_art(CanvasPoint point) {
  // Erases in either mode; a waiting rectangle keeps waiting.
  const CellPos cell = picture_.cell_at(point);
  if (!picture_.in_bounds(cell)) return;
  picture_.erase(cell);
  cvs_art->draw_cell(cell);
}

void Tesselka::move_in_cvs_art(CanvasPoint point) {
  if (picture_.pen_mode != PenMode::line || !picture_.line_point0) return;
  cvs_art->draw_preview(*picture_.line_point0, point, picture_.pixel_color);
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
  pick_color(QStringLiteral("ピクセルの色"), picture_.pixel_color, *cvs_pixel_color);
}

void Tesselka::on_click_bg_color() {
  // Every empty cell shows the new colour at once.
  if (pick_color(QStringLiteral("背景色"), picture_.bg_color, *cvs_bg_color)) cvs_art->draw_pixels_on_cvs_data();
}

void Tesselka::radio_pen_click(PenMode mode) {
  picture_.pen_mode = mode;
  reset_pen_mode();
}

void Tesselka::key_down(int key) {
  if (key == Qt::Key_Escape) reset_pen_mode();
}

bool Tesselka::eventFilter(QObject* watched, QEvent* event) {
  if (watched == &master_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    guarded("key_down", [this, key] { key_down(key); });
    // No other key does anything in the main window.
    return true;
  }
  return QFrame::eventFilter(watched, event);
}

}  // namespace tesselka
