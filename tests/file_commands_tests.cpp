#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>

#include "support/color.hpp"
#include "support/editor_fixture.hpp"
#include "support/files.hpp"
#include "support/paint_recorder.hpp"
#include "support/raster.hpp"
#include "support/random_picture.hpp"
#include "support/scoped_variable.hpp"
#include "support/small_disk.hpp"

namespace tesselka {
namespace {

using testing::action_labelled;
using testing::Cells;
using testing::child;
using testing::close_pixels;
using testing::color;
using testing::contents;
using testing::covers;
using testing::EditorTest;
using testing::entries;
using testing::on_screen;
using testing::one_line_starting;
using testing::PaintRecorder;
using testing::picture_raster;
using testing::private_folder;
using testing::random_picture;
using testing::same_pixels;
using testing::ScopedVariable;
using testing::ScriptedDesktop;
using testing::settle;
using testing::SmallDisk;
using testing::write_file;

// A data file's text written out by hand: `[w, h, [[cell, ...], ...], "bg"]`
// with 0 for an empty cell.
QByteArray data_text(int width, int height, const Cells& cells, const char* bg) {
  std::string text = "[" + std::to_string(width) + ", " + std::to_string(height) + ", [";
  for (int row = 0; row < height; ++row) {
    text += row > 0 ? ", [" : "[";
    for (int column = 0; column < width; ++column) {
      if (column > 0) text += ", ";
      const auto cell = cells.find({column, row});
      text += cell == cells.end() ? "0" : "\"" + cell->second + "\"";
    }
    text += "]";
  }
  text += "], \"" + std::string(bg) + "\"]";
  return QByteArray::fromStdString(text);
}

// Everything a command could change that a person can see or use.
struct Seen {
  QString title;
  int width = 0;
  int height = 0;
  Cells cells;
  std::string bg_color;
  double zoom_ratio = 0;
  QImage canvas;
  QImage bg_swatch;
};

class FileCommandTest : public EditorTest {
 protected:
  FileCommandTest() { EXPECT_TRUE(folder.isValid()); }

  QString in_folder(const QString& name) const { return folder.filePath(name); }
  QStringList folder_entries() const { return entries(folder.path()); }

  QRgb bg_swatch_rgb() { return rgb_at(*swatch("cvs_bg_color"), QPoint(12, 12)); }

  void pick_pixel_color(const char* text) { pick("cvs_pixel_color", color(text)); }
  void pick_bg_color(const char* text) { pick("cvs_bg_color", color(text)); }
  // A left press on the middle of a cell at the current cell length.
  void press_cell(int column, int row) { press(Qt::LeftButton, at_cell(column, row)); }

  void save_as(const QString& path) {
    desktop.paths.push_back(path);
    choose("menu_file", "データファイル保存");
  }
  void load(const QString& path) {
    desktop.paths.push_back(path);
    choose("menu_file", "データファイル読み込み");
  }
  void export_as(const char* entry, const QString& path) {
    desktop.paths.push_back(path);
    choose("menu_export", QString::fromUtf8(entry));
  }

  Seen seen() {
    return {root.windowTitle(),         document().art_width(),
            document().art_height(),    painted(),
            document().bg_color.text(), view().zoom_ratio,
            on_screen(viewport()),      on_screen(*swatch("cvs_bg_color"))};
  }
  void expect_unchanged(const Seen& before) {
    const Seen now = seen();
    EXPECT_EQ(now.title, before.title);
    EXPECT_EQ(now.width, before.width);
    EXPECT_EQ(now.height, before.height);
    EXPECT_EQ(now.cells, before.cells);
    EXPECT_EQ(now.bg_color, before.bg_color);
    EXPECT_EQ(now.zoom_ratio, before.zoom_ratio);
    EXPECT_TRUE(same_pixels(now.canvas, before.canvas)) << "canvas";
    EXPECT_TRUE(same_pixels(now.bg_swatch, before.bg_swatch)) << "background swatch";
  }

  // A 32 x 16 picture painted by hand on a blue background: two blocks of
  // colour and a few single cells.
  Cells paint_sample() {
    start_picture({32, 16});
    pick_bg_color("#2040c0");
    Cells cells;
    pick_pixel_color("#ff8000");
    for (int row = 2; row < 6; ++row) {
      for (int column = 3; column < 9; ++column) {
        press_cell(column, row);
        cells[{column, row}] = "#ff8000";
      }
    }
    pick_pixel_color("#10e020");
    for (int row = 9; row < 14; ++row) {
      for (int column = 20; column < 28; ++column) {
        press_cell(column, row);
        cells[{column, row}] = "#10e020";
      }
    }
    press_cell(0, 0);
    press_cell(31, 15);
    cells[{0, 0}] = cells[{31, 15}] = "#10e020";
    EXPECT_EQ(painted(), cells);
    return cells;
  }

  // Whether the whole canvas is painted again after `command`: what the
  // canvas showed before is not left on the screen anywhere.
  bool repaints_whole_canvas(const std::function<void()>& command) {
    settle();
    PaintRecorder recorder(viewport());
    command();
    settle();
    return covers(recorder.painted(), viewport().rect());
  }

  // The picture as an image should show it: one pixel per cell, in the
  // cell's display colour, each channel within `tolerance`.
  ::testing::AssertionResult shows_cells(const QImage& image, int tolerance = 0) {
    QImage expected(document().art_width(), document().art_height(), QImage::Format_RGB32);
    for (int row = 0; row < document().art_height(); ++row) {
      for (int column = 0; column < document().art_width(); ++column) {
        expected.setPixel(column, row, 0xff000000 | document().display_rgb({column, row}));
      }
    }
    return close_pixels(image, expected, tolerance);
  }

  QTemporaryDir folder;
};

TEST_F(FileCommandTest, EachCommandAsksWithItsOwnTitleAndFileTypeAndCancellingChangesNothing) {
  struct Entry {
    const char* menu;
    const char* label;
    const char* kind;
    const char* title;
    const char* filter;
    const char* default_suffix;
  };
  const Entry entries[] = {
      {"menu_file", "データファイル保存", "save", "Tesselka: データの保存", "json file (*.json)", "json"},
      {"menu_file", "データファイル読み込み", "open", "Tesselka: データの読み込み", "json file (*.json)", ""},
      {"menu_export", "BMP 形式", "save", "Tesselka: bmp形式でのイメージファイルの保存", "bmp file (*.bmp)", "bmp"},
      {"menu_export", "PNG 形式", "save", "Tesselka: png形式でのイメージファイルの保存", "png file (*.png)", "png"},
      {"menu_export", "JPG 形式", "save", "Tesselka: jpg形式でのイメージファイルの保存", "jpg file (*.jpg)", "jpg"},
  };
  paint_sample();
  const Seen before = seen();
  for (const Entry& entry : entries) {
    SCOPED_TRACE(entry.label);
    desktop.requests.clear();
    desktop.paths.push_back(std::nullopt);
    ::testing::internal::CaptureStderr();
    choose(entry.menu, QString::fromUtf8(entry.label));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(desktop.requests.size(), 1U);
    const ScriptedDesktop::Request& asked = desktop.requests.front();
    EXPECT_EQ(asked.kind, entry.kind);
    EXPECT_EQ(asked.title, QString::fromUtf8(entry.title));
    EXPECT_EQ(asked.filter, QString::fromUtf8(entry.filter));
    EXPECT_EQ(asked.default_suffix, QString::fromUtf8(entry.default_suffix));
    EXPECT_EQ(asked.parent, editor);
    EXPECT_TRUE(folder_entries().isEmpty());
    expect_unchanged(before);
  }
}

TEST_F(FileCommandTest, SavingAndLoadingRestoreSizeCellsAndBackground) {
  const Cells cells = paint_sample();
  const QString saved = in_folder("picture.json");
  write_file(saved, "an older file");
  save_as(saved);
  EXPECT_TRUE(contents(saved).startsWith("[32, 16, [[\"#10e020\", 0, "));
  EXPECT_EQ(folder_entries(), QStringList{"picture.json"}) << "no temporary file is left behind";

  // A size outside the list of new-canvas sizes loads as well; the colour
  // texts keep their case.
  const QString odd = in_folder("odd.json");
  const Cells odd_cells{{{0, 0}, "#FF0000"}, {{2, 1}, "#00Ab00"}, {{1, 4}, "#0000ff"}};
  write_file(odd,
             "[3, 5, [[\"#FF0000\", 0, 0], [0, 0, \"#00Ab00\"], [0, 0, 0], [0, 0, 0], [0, \"#0000ff\", 0]], "
             "\"#FfFf00\"]");
  load(odd);
  EXPECT_EQ(root.windowTitle(), "Tesselka (3x5)");
  EXPECT_EQ(painted(), odd_cells);
  EXPECT_EQ(document().bg_color.text(), "#FfFf00");
  EXPECT_EQ(bg_swatch_rgb(), 0xffff00U);
  EXPECT_TRUE(shows_picture());

  // Saved back, a loaded file is the same byte for byte.
  const QString resaved = in_folder("odd again.json");
  save_as(resaved);
  EXPECT_EQ(contents(resaved), contents(odd));

  load(saved);
  EXPECT_EQ(root.windowTitle(), "Tesselka (32x16)");
  EXPECT_EQ(document().art_width(), 32);
  EXPECT_EQ(document().art_height(), 16);
  EXPECT_EQ(painted(), cells);
  EXPECT_EQ(document().bg_color.text(), "#2040c0");
  EXPECT_EQ(bg_swatch_rgb(), 0x2040c0U);
  EXPECT_TRUE(shows_picture());
}

TEST_F(FileCommandTest, ASmallerPictureLoadedOverALargerOneLeavesOnlyItsOwnGrid) {
  Cells large;
  for (int k = 0; k < 64; ++k) large[{k, k}] = "#000080";
  large[{63, 0}] = large[{0, 63}] = "#800000";
  const Cells small{{{15, 15}, "#00ff00"}, {{0, 7}, "#123456"}};
  write_file(in_folder("large.json"), data_text(64, 64, large, "#c0c0c0"));
  write_file(in_folder("small.json"), data_text(16, 16, small, "#ff0000"));

  EXPECT_TRUE(repaints_whole_canvas([&] { load(in_folder("large.json")); }));
  EXPECT_EQ(root.windowTitle(), "Tesselka (64x64)");
  EXPECT_EQ(painted(), large);
  EXPECT_TRUE(shows_picture());

  EXPECT_TRUE(repaints_whole_canvas([&] { load(in_folder("small.json")); }));
  EXPECT_EQ(root.windowTitle(), "Tesselka (16x16)");
  EXPECT_EQ(painted(), small);
  EXPECT_EQ(bg_swatch_rgb(), 0xff0000U);
  EXPECT_TRUE(shows_picture()) << "nothing of the larger picture is left in view";
}

TEST_F(FileCommandTest, LoadingKeepsTheZoomTheDrawingColourAndAWaitingCorner) {
  const Cells loaded{{{5, 5}, "#0000ff"}, {{19, 11}, "#00ffff"}};
  write_file(in_folder("loaded.json"), data_text(20, 12, loaded, "#336699"));
  choose("menu_view", "拡大(x 1.1)");
  choose("menu_view", "拡大(x 1.1)");
  const double zoom = view().zoom_ratio;
  pick_pixel_color("#ff8000");
  click("radio_pen_line");
  press_cell(1, 1);  // the first corner of a rectangle
  ASSERT_TRUE(tool().line_point0.has_value());

  load(in_folder("loaded.json"));
  EXPECT_EQ(root.windowTitle(), "Tesselka (20x12)");
  EXPECT_EQ(view().zoom_ratio, zoom);
  EXPECT_EQ(tool().pixel_color.text(), "#ff8000");
  EXPECT_EQ(tool().pen_mode, PenMode::line);
  EXPECT_TRUE(tool().line_point0.has_value());
  EXPECT_EQ(bg_swatch_rgb(), 0x336699U);
  EXPECT_TRUE(shows_picture());

  press_cell(2, 3);  // the second corner
  Cells expected = loaded;
  for (int row = 1; row <= 3; ++row) {
    for (int column = 1; column <= 2; ++column) expected[{column, row}] = "#ff8000";
  }
  EXPECT_EQ(painted(), expected);
  EXPECT_TRUE(shows_picture());
}

TEST_F(FileCommandTest, ABrokenFileIsReportedAndChangesNothing) {
  struct Broken {
    const char* name;
    const char* text;   // nullptr: the file does not exist
    const char* shown;  // the reason the person reads
  };
  const Broken files[] = {
      {"not json.json", "[2, 2, [[0, 0], [0, 0]], \"#ffffff\"", "ファイルが正しい JSON ではありません。"},
      {"empty.json", "", "ファイルが空です。"},
      {"wrong shape.json", "[2, 2, \"#ffffff\"]", "セルが文字列「#ffffff」です。行の配列が必要です。"},
      {"red cell.json", "[2, 1, [[0, \"red\"]], \"#ffffff\"]",
       "1 行 2 列目のセルが文字列「red」です。0 か「#1a2b3c」のような色の文字列が必要です。"},
      {"short row.json", "[2, 2, [[0, 0], [\"#000000\"]], \"#000000\"]", "2 行目のセルが 1 個あります。2 個必要です。"},
      {"missing.json", nullptr, "ファイルまたはフォルダーがありません。"},
  };
  paint_sample();
  choose("menu_view", "縮小(x 0.9)");
  const Seen before = seen();
  for (const Broken& file : files) {
    SCOPED_TRACE(file.name);
    const QString path = in_folder(file.name);
    if (file.text != nullptr) write_file(path, file.text);
    ::testing::internal::CaptureStderr();
    load(path);
    EXPECT_TRUE(one_line_starting(::testing::internal::GetCapturedStderr(),
                                  "tesselka: cannot load '" + path.toStdString() + "': "));
    EXPECT_TRUE(shown_once(
        {"データファイルを読み込めませんでした。", "ファイル：" + path, "理由：" + QString::fromUtf8(file.shown)}));
    expect_unchanged(before);
  }
}

struct ExportCommand {
  const char* name;
  const char* entry;  // in the export menu
  const char* file;   // the name chosen in the dialog
  QByteArray format;  // as QImageReader names it
  QByteArray start;   // the first bytes of a file of that format
  int tolerance;      // largest difference allowed in any channel
};

void PrintTo(const ExportCommand& command, std::ostream* out) { *out << command.entry << " " << command.file; }

class ExportCommandTest : public FileCommandTest, public ::testing::WithParamInterface<ExportCommand> {};

// Each export writes one pixel per cell, empty cells in the background, in
// the format the chosen name asks for, whichever entry was chosen.
TEST_P(ExportCommandTest, WritesOnePixelPerCellInTheFormatOfTheName) {
  const ExportCommand& command = GetParam();
  paint_sample();
  const QString path = in_folder(QString::fromLatin1(command.file));
  export_as(command.entry, path);
  EXPECT_TRUE(contents(path).startsWith(command.start));
  QImageReader reader(path);
  EXPECT_EQ(reader.format(), command.format);
  const QImage image = reader.read();
  ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
  EXPECT_TRUE(shows_cells(image, command.tolerance));
}

INSTANTIATE_TEST_SUITE_P(
    Entries, ExportCommandTest,
    ::testing::Values(ExportCommand{"Bmp", "BMP 形式", "picture.bmp", "bmp", "BM", 0},
                      ExportCommand{"Png", "PNG 形式", "picture.png", "png", "\x89PNG", 0},
                      // JPEG is lossy, but with full colour resolution every
                      // cell, edges and single cells included, stays within a
                      // few steps of its colour.
                      ExportCommand{"Jpg", "JPG 形式", "picture.jpg", "jpeg", "\xff\xd8\xff", 6},
                      // The format follows the chosen name, not the entry.
                      ExportCommand{"BmpNameFromThePngEntry", "PNG 形式", "picture.bmp", "bmp", "BM", 0}),
    [](const ::testing::TestParamInfo<ExportCommand>& info) { return std::string(info.param.name); });

TEST_F(FileCommandTest, ANameWithoutAnImageExtensionWritesNothing) {
  paint_sample();
  for (const char* name : {"picture.gif", "picture"}) {
    SCOPED_TRACE(name);
    const QString path = in_folder(name);
    ::testing::internal::CaptureStderr();
    export_as("PNG 形式", path);
    EXPECT_TRUE(one_line_starting(::testing::internal::GetCapturedStderr(),
                                  "tesselka: cannot export '" + path.toStdString() + "': "));
    EXPECT_TRUE(shown_once({"画像ファイルを書き出せませんでした。", path,
                            "ファイル名は .bmp、.png、.jpg、.jpeg のどれかで終わる必要があります。"}));
    EXPECT_TRUE(folder_entries().isEmpty());
  }
}

TEST_F(FileCommandTest, TheExportedImageDoesNotDependOnTheZoom) {
  paint_sample();
  export_as("PNG 形式", in_folder("zoom 1.png"));
  const QByteArray at_one = contents(in_folder("zoom 1.png"));
  ASSERT_FALSE(at_one.isEmpty());
  const struct {
    const char* entry;
    int times;
    const char* name;
  } steps[] = {
      {"拡大(x 1.1)", 3, "zoomed in.png"},
      {"縮小(x 0.9)", 8, "zoomed out.png"},
      {"リセット（等倍）", 1, "reset.png"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    for (int i = 0; i < step.times; ++i) choose("menu_view", QString::fromUtf8(step.entry));
    export_as("PNG 形式", in_folder(step.name));
    EXPECT_EQ(contents(in_folder(step.name)), at_one);
  }
}

// A command that writes a file, as the menus offer it.
struct WriteCommand {
  const char* menu;
  const char* label;
  const char* name;     // the file chosen in the dialog
  const char* verb;     // as the report names the operation
  const char* heading;  // what failed, as the person reads it
};

void PrintTo(const WriteCommand& command, std::ostream* out) { *out << command.label; }

const WriteCommand write_commands[] = {
    {"menu_file", "データファイル保存", "picture.json", "save", "データファイルを保存できませんでした。"},
    {"menu_export", "BMP 形式", "picture.bmp", "export", "画像ファイルを書き出せませんでした。"},
    {"menu_export", "PNG 形式", "picture.png", "export", "画像ファイルを書き出せませんでした。"},
    {"menu_export", "JPG 形式", "picture.jpg", "export", "画像ファイルを書き出せませんでした。"},
};

class WriteFaultTest;

// One way the disk can make a write fail. `arrange` sets it up for a file
// called `name` and returns the path the save dialog answers with.
struct DiskFault {
  const char* name;
  QString (WriteFaultTest::*arrange)(const QString& name);
  // The start-up picture, whose files are far smaller than Qt's write
  // buffer, in place of random colours in 256 x 256 cells (more than 64 KB in
  // every format).
  bool small_picture = false;
};

void PrintTo(const DiskFault& fault, std::ostream* out) { *out << fault.name; }

// Every way the disk can make a save or an export fail, for every command
// that writes a file. Each failure is one line on standard error; the old
// file, where there was one, stays byte for byte as it was; no temporary file
// is left; and nothing in the editor changes.
class WriteFaultTest : public FileCommandTest,
                       public ::testing::WithParamInterface<std::tuple<WriteCommand, DiskFault>> {
 public:
  // Each fault: what it sets up, the reason the report must give where it is
  // known, and what the disk must hold afterwards.
  QString missing_folder(const QString& name) {
    kept_on_disk = [this] { EXPECT_TRUE(folder_entries().isEmpty()) << "the folder was made"; };
    // The line is English whatever language Qt's own texts are in.
    reason = "No such file or directory";
    shown = "ファイルまたはフォルダーがありません。";
    return in_folder("missing/" + name);
  }
  QString folder_disappears(const QString& name) {
    EXPECT_TRUE(QDir(folder.path()).mkdir("vanishing"));
    desktop.while_save_dialog_closes = [this] { QDir(in_folder("vanishing")).removeRecursively(); };
    kept_on_disk = [this] { EXPECT_TRUE(folder_entries().isEmpty()) << "the folder was made again"; };
    reason = "No such file or directory";
    shown = "ファイルまたはフォルダーがありません。";
    return in_folder("vanishing/" + name);
  }
  QString target_is_a_folder(const QString& name) {
    const QString target = in_folder(name);
    EXPECT_TRUE(QDir(folder.path()).mkdir(name));
    write_file(target + "/inside.txt", "kept");
    reason = "it is a folder";
    shown = "フォルダーです。";
    kept_on_disk = [this, target, name] {
      EXPECT_EQ(folder_entries(), QStringList{name});
      EXPECT_EQ(entries(target), QStringList{"inside.txt"});
      EXPECT_EQ(contents(target + "/inside.txt"), "kept");
    };
    return target;
  }
  QString disk_full(const QString& name) { return on_a_full_disk(name, true); }
  QString disk_full_new_name(const QString& name) { return on_a_full_disk(name, false); }
  // A disk with no room left, holding an old file of that name or none.
  QString on_a_full_disk(const QString& name, bool old_file) {
    disk.emplace(64 * 1024);
    EXPECT_TRUE(disk->is_valid());
    const QString target = disk->file_path(name);
    if (old_file) write_file(target, "the old file");
    disk->leave_room(0);
    reason = disk->reason();
    shown = disk->kind() == "a full tmpfs" ? "ディスクの空き容量がありません。" : "ファイルが大きすぎます。";
    kept_on_disk = [this, target, old_file, before = entries(disk->path())] {
      EXPECT_EQ(entries(disk->path()), before);
      if (old_file) {
        EXPECT_EQ(contents(target), "the old file");
      }
    };
    return target;
  }

 protected:
  std::string reason;
  QString shown;  // the reason the person reads
  std::function<void()> kept_on_disk;
  std::optional<SmallDisk> disk;
};

const DiskFault disk_faults[] = {
    {"missing_folder", &WriteFaultTest::missing_folder},
    {"folder_disappears", &WriteFaultTest::folder_disappears},
    {"target_is_a_folder", &WriteFaultTest::target_is_a_folder},
    {"disk_full", &WriteFaultTest::disk_full},
    {"disk_full_small_picture", &WriteFaultTest::disk_full, true},
    {"disk_full_new_name_small_picture", &WriteFaultTest::disk_full_new_name, true},
};

TEST_P(WriteFaultTest, IsReportedOnOneLineAndChangesNothing) {
  const auto& [command, fault] = GetParam();
  if (!fault.small_picture) document() = Document(random_picture(256, 256, 5), color("#2040c0"));
  canvas().full_redraw();
  const Seen before = seen();
  const QString target = (this->*fault.arrange)(QString::fromLatin1(command.name));
  SCOPED_TRACE(disk ? "writes fail on " + disk->kind() : "");

  desktop.paths.push_back(target);
  ::testing::internal::CaptureStderr();
  choose(command.menu, QString::fromUtf8(command.label));
  const std::string report = ::testing::internal::GetCapturedStderr();

  const std::string start = "tesselka: cannot " + std::string(command.verb) + " '" + target.toStdString() + "': ";
  EXPECT_TRUE(one_line_starting(report, start));
  if (!reason.empty()) {
    EXPECT_EQ(report, start + reason + "\n");
  }
  EXPECT_TRUE(shown_once({QString::fromUtf8(command.heading), "ファイル：" + target, "理由：" + shown}));
  kept_on_disk();
  expect_unchanged(before);
}

// "save_json_disk_full" and the like.
std::string write_fault_name(const ::testing::TestParamInfo<WriteFaultTest::ParamType>& info) {
  const auto& [command, fault] = info.param;
  const std::string file = command.name;
  return std::string(command.verb) + "_" + file.substr(file.find('.') + 1) + "_" + fault.name;
}

INSTANTIATE_TEST_SUITE_P(EveryCommandAndFault, WriteFaultTest,
                         ::testing::Combine(::testing::ValuesIn(write_commands), ::testing::ValuesIn(disk_faults)),
                         write_fault_name);

TEST_F(FileCommandTest, AMissingViewerIsReported) {
  desktop.viewer_available = false;
  ::testing::internal::CaptureStderr();
  choose("menu_file", "ドット絵の表示(OS標準表示ソフトで）");
  EXPECT_TRUE(one_line_starting(::testing::internal::GetCapturedStderr(), "tesselka: cannot show '"));
  EXPECT_TRUE(shown_once({"ドット絵を表示できませんでした。", "画像ビューアーを起動できませんでした。"}));
  EXPECT_EQ(desktop.requests.size(), 1U);
}

// A change to the picture between two shows.
struct Change {
  const char* name;
  void (*apply)(Document& document);
};

// The image the viewer is handed: its private folder is made when the
// viewer is first asked for, not with the editor, so a run that never shows
// the picture and does not end normally leaves nothing behind; each show
// replaces the one image in that folder, so shows do not pile up files; the
// folder goes with the editor.
TEST(FileViewerImageTest, IsMadeAtTheFirstShowReplacedByEachShowAndRemovedWithTheEditor) {
  const QTemporaryDir temporary;
  ASSERT_TRUE(temporary.isValid());
  const ScopedVariable temporary_folder("TMPDIR", temporary.path().toLocal8Bit());
  ScriptedDesktop desktop;
  auto window = std::make_unique<MainWindow>(desktop);
  EXPECT_EQ(entries(temporary.path()), QStringList{});
  QAction* show = action_labelled(*child<QMenu>(*window, "menu_file"), "ドット絵の表示(OS標準表示ソフトで）");
  ASSERT_NE(show, nullptr);

  const Change changes[] = {
      {"the first show",
       [](Document& document) {
         document.art_data = random_picture(32, 16, 3);
         document.bg_color = color("#2040c0");
       }},
      {"a cell changed",
       [](Document& document) {
         document.art_data.set({0, 0}, color("#0000ff"));
       }},
      {"the background changed", [](Document& document) { document.bg_color = color("#ff8000"); }},
      {"the size changed", [](Document& document) { document.art_data = random_picture(16, 64, 4); }},
  };
  QString path;
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    Document& document = window->editor().document();
    change.apply(document);
    desktop.requests.clear();
    show->trigger();
    ASSERT_EQ(desktop.requests.size(), 1U) << "no dialog";
    EXPECT_EQ(desktop.requests.front().kind, "show");
    if (path.isEmpty()) {
      path = desktop.requests.front().path;
      EXPECT_EQ(QFileInfo(QFileInfo(path).absolutePath()).absolutePath(),
                QFileInfo(temporary.path()).absoluteFilePath());
    }
    EXPECT_EQ(desktop.requests.front().path, path);
    ASSERT_TRUE(QFileInfo::exists(path));
    EXPECT_EQ(entries(QFileInfo(path).absolutePath()), QStringList{"picture.png"});
    EXPECT_TRUE(private_folder(QFileInfo(path).absolutePath()));
    QImageReader reader(path);
    EXPECT_EQ(reader.format(), "png");
    EXPECT_TRUE(same_pixels(reader.read(), picture_raster(document)));
  }

  const QString folder = QFileInfo(path).absolutePath();
  window.reset();
  EXPECT_FALSE(QFileInfo::exists(folder));
  EXPECT_EQ(entries(temporary.path()), QStringList{});
}

}  // namespace
}  // namespace tesselka
