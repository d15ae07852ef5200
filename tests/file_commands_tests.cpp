#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QRadioButton>
#include <QTemporaryDir>

#include "editor/color_swatch.hpp"
#include "files/data_file.hpp"
#include "support/color.hpp"
#include "support/editor_fixture.hpp"
#include "support/paint_recorder.hpp"
#include "support/random_picture.hpp"
#include "support/small_disk.hpp"

namespace tesselka {
namespace {

using testing::action_labelled;
using testing::Cells;
using testing::child;
using testing::color;
using testing::EditorTest;
using testing::covers;
using testing::on_screen;
using testing::PaintRecorder;
using testing::random_picture;
using testing::same_pixels;
using testing::settle;
using testing::ScriptedDesktop;
using testing::SmallDisk;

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

QByteArray contents_of(const QString& path) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  return file.readAll();
}

void write_file(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
  ASSERT_EQ(file.write(bytes), bytes.size());
}

// `report` is exactly one line on standard error starting with `start`.
::testing::AssertionResult one_line_starting(const std::string& report, const std::string& start) {
  if (report.rfind(start, 0) != 0 || report.find('\n') != report.size() - 1) {
    return ::testing::AssertionFailure() << "standard error was \"" << report << "\", expected one line starting \""
                                         << start << "\"";
  }
  return ::testing::AssertionSuccess();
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

  QString in_folder(const char* name) const { return folder.filePath(QString::fromUtf8(name)); }
  QStringList folder_entries() const {
    return QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  }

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
    return {root.windowTitle(),       document().art_width(), document().art_height(),  painted(),
            document().bg_color.text(), view().zoom_ratio,    on_screen(viewport()), on_screen(*swatch("cvs_bg_color"))};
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

  // The picture as an image should show it: one pixel per cell.
  ::testing::AssertionResult shows_cells(const QImage& image) {
    if (image.size() != QSize(document().art_width(), document().art_height())) {
      return ::testing::AssertionFailure() << "image is " << image.width() << "x" << image.height();
    }
    QImage expected(image.size(), QImage::Format_RGB32);
    for (int row = 0; row < document().art_height(); ++row) {
      for (int column = 0; column < document().art_width(); ++column) {
        expected.setPixel(column, row, 0xff000000 | document().display_rgb({column, row}));
      }
    }
    return same_pixels(image.convertToFormat(QImage::Format_RGB32), expected);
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
  EXPECT_TRUE(contents_of(saved).startsWith("[32, 16, [[\"#10e020\", 0, "));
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
  EXPECT_EQ(contents_of(resaved), contents_of(odd));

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
    const char* text;  // nullptr: the file does not exist
  };
  const Broken files[] = {
      {"not json.json", "[2, 2, [[0, 0], [0, 0]], \"#ffffff\""},
      {"empty.json", ""},
      {"wrong shape.json", "[2, 2, \"#ffffff\"]"},
      {"red cell.json", "[2, 1, [[0, \"red\"]], \"#ffffff\"]"},
      {"short row.json", "[2, 2, [[0, 0], [\"#000000\"]], \"#000000\"]"},
      {"missing.json", nullptr},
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
    expect_unchanged(before);
  }
}

TEST_F(FileCommandTest, EachExportWritesOnePixelPerCellWithEmptyCellsInTheBackground) {
  struct Format {
    const char* entry;
    const char* name;
    const char* format;
  };
  const Format formats[] = {
      {"BMP 形式", "picture.bmp", "bmp"},
      {"PNG 形式", "picture.png", "png"},
      {"JPG 形式", "picture.jpg", "jpeg"},
  };
  paint_sample();
  for (const Format& format : formats) {
    SCOPED_TRACE(format.entry);
    const QString path = in_folder(format.name);
    export_as(format.entry, path);
    QImageReader reader(path);
    EXPECT_EQ(reader.format(), format.format);
    const QImage image = reader.read();
    ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
    if (std::string(format.format) != "jpeg") {
      EXPECT_TRUE(shows_cells(image));
      continue;
    }
    // JPEG is lossy, but with full colour resolution every cell, edges and
    // single cells included, stays within a few steps of its colour.
    ASSERT_EQ(image.size(), QSize(32, 16));
    int largest = 0;
    for (int row = 0; row < 16; ++row) {
      for (int column = 0; column < 32; ++column) {
        const QRgb got = image.pixel(column, row);
        const QRgb want = document().display_rgb({column, row});
        largest = std::max({largest, std::abs(qRed(got) - qRed(want)), std::abs(qGreen(got) - qGreen(want)),
                            std::abs(qBlue(got) - qBlue(want))});
      }
    }
    EXPECT_LE(largest, 6);
  }
}

TEST_F(FileCommandTest, TheFormatFollowsTheChosenNameNotTheMenuEntry) {
  paint_sample();
  const QString path = in_folder("picture.bmp");
  export_as("PNG 形式", path);
  EXPECT_TRUE(contents_of(path).startsWith("BM"));
  QImageReader reader(path);
  EXPECT_EQ(reader.format(), "bmp");
  EXPECT_TRUE(shows_cells(reader.read()));
}

TEST_F(FileCommandTest, ANameWithoutAnImageExtensionWritesNothing) {
  paint_sample();
  for (const char* name : {"picture.gif", "picture"}) {
    SCOPED_TRACE(name);
    const QString path = in_folder(name);
    ::testing::internal::CaptureStderr();
    export_as("PNG 形式", path);
    EXPECT_TRUE(one_line_starting(::testing::internal::GetCapturedStderr(),
                                  "tesselka: cannot export '" + path.toStdString() + "': "));
    EXPECT_TRUE(folder_entries().isEmpty());
  }
}

TEST_F(FileCommandTest, TheExportedImageDoesNotDependOnTheZoom) {
  paint_sample();
  export_as("PNG 形式", in_folder("zoom 1.png"));
  const QByteArray at_one = contents_of(in_folder("zoom 1.png"));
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
    EXPECT_EQ(contents_of(in_folder(step.name)), at_one);
  }
}

// Every way the disk can make a save or an export fail, for every command
// that writes a file. Each failure is one line on standard error; the old
// file, where there was one, stays byte for byte as it was; no temporary file
// is left; and nothing in the editor changes.
TEST_F(FileCommandTest, AWriteThatFailsIsReportedAndChangesNothing) {
  struct Command {
    const char* menu;
    const char* label;
    const char* name;
    const char* verb;
  };
  const Command commands[] = {
      {"menu_file", "データファイル保存", "picture.json", "save"},
      {"menu_export", "BMP 形式", "picture.bmp", "export"},
      {"menu_export", "PNG 形式", "picture.png", "export"},
      {"menu_export", "JPG 形式", "picture.jpg", "export"},
  };
  enum class Fault { missing_folder, folder_disappears, target_is_a_folder, disk_full };
  const std::pair<Fault, const char*> faults[] = {
      {Fault::missing_folder, "a folder that does not exist"},
      {Fault::folder_disappears, "a folder that disappears between the dialog and the write"},
      {Fault::target_is_a_folder, "a target that is a folder"},
      {Fault::disk_full, "a disk without space"},
  };

  // Random colours in 256 x 256 cells: more than 64 KB in every format.
  const QString source = in_folder("source.json");
  write_file(source,
             QByteArray::fromStdString(data_file_text(Document(random_picture(256, 256, 5), color("#2040c0")))));
  load(source);
  ASSERT_EQ(root.windowTitle(), "Tesselka (256x256)");
  const Seen before = seen();

  int case_number = 0;
  for (const auto& [fault, fault_name] : faults) {
    for (const Command& command : commands) {
      SCOPED_TRACE(std::string(fault_name) + ", " + command.name);
      const QString case_folder = in_folder(("case-" + std::to_string(++case_number)).c_str());
      QString target = case_folder + "/" + command.name;
      std::optional<QByteArray> old_file;
      std::string reason;  // the reason the report gives, where it is known
      std::optional<SmallDisk> disk;
      switch (fault) {
        case Fault::missing_folder:
          break;
        case Fault::folder_disappears:
          ASSERT_TRUE(QDir().mkdir(case_folder));
          desktop.while_save_dialog_closes = [case_folder] { QDir(case_folder).removeRecursively(); };
          break;
        case Fault::target_is_a_folder:
          ASSERT_TRUE(QDir().mkpath(target));
          write_file(target + "/inside.txt", "kept");
          reason = "it is a folder";
          break;
        case Fault::disk_full:
          disk.emplace(64 * 1024);
          ASSERT_TRUE(disk->is_valid());
          target = disk->file_path(command.name);
          old_file = "the old file";
          write_file(target, *old_file);
          reason = disk->reason();
          break;
      }
      SCOPED_TRACE(disk ? "writes fail on " + disk->kind() : "");
      QStringList entries_after = folder_entries();  // what the folder should hold afterwards
      if (fault == Fault::folder_disappears) entries_after.removeOne(QFileInfo(case_folder).fileName());

      desktop.paths.push_back(target);
      ::testing::internal::CaptureStderr();
      choose(command.menu, QString::fromUtf8(command.label));
      const std::string report = ::testing::internal::GetCapturedStderr();
      desktop.while_save_dialog_closes = nullptr;

      const std::string start = "tesselka: cannot " + std::string(command.verb) + " '" + target.toStdString() + "': ";
      EXPECT_TRUE(one_line_starting(report, start));
      if (!reason.empty()) {
        EXPECT_EQ(report, start + reason + "\n");
      }
      EXPECT_EQ(folder_entries(), entries_after);
      if (fault == Fault::target_is_a_folder) {
        EXPECT_EQ(QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{"inside.txt"});
        EXPECT_EQ(contents_of(target + "/inside.txt"), "kept");
      } else if (old_file) {
        EXPECT_EQ(contents_of(target), *old_file);
        EXPECT_EQ(QDir(disk->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{command.name});
      } else {
        EXPECT_FALSE(QFileInfo::exists(case_folder)) << "the folder was made again";
      }
      expect_unchanged(before);
    }
  }
}

TEST_F(FileCommandTest, ShowingThePictureHandsTheViewerANewPrivateImageEachTime) {
  paint_sample();
  desktop.requests.clear();
  choose("menu_file", "ドット絵の表示(OS標準表示ソフトで）");
  choose("menu_file", "ドット絵の表示(OS標準表示ソフトで）");
  ASSERT_EQ(desktop.requests.size(), 2U) << "no dialog";
  const ScriptedDesktop::Request& first = desktop.requests[0];
  const ScriptedDesktop::Request& second = desktop.requests[1];
  EXPECT_EQ(first.kind, "show");
  EXPECT_EQ(second.kind, "show");
  EXPECT_NE(first.path, second.path);

  for (const QString& path : {first.path, second.path}) {
    SCOPED_TRACE(path.toStdString());
    QImageReader reader(path);
    EXPECT_EQ(reader.format(), "png");
    EXPECT_TRUE(shows_cells(reader.read()));
    const QFileInfo file(path);
    EXPECT_NE(file.absoluteDir(), QDir::current());
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                            QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    const QFileDevice::Permissions folder_permissions = QFile::permissions(file.absolutePath());
    EXPECT_EQ(folder_permissions & others, QFileDevice::Permissions{});
    EXPECT_TRUE(folder_permissions.testFlags(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
  }
}

TEST_F(FileCommandTest, AMissingViewerIsReported) {
  desktop.viewer_available = false;
  ::testing::internal::CaptureStderr();
  choose("menu_file", "ドット絵の表示(OS標準表示ソフトで）");
  EXPECT_TRUE(one_line_starting(::testing::internal::GetCapturedStderr(), "tesselka: cannot show '"));
  EXPECT_EQ(desktop.requests.size(), 1U);
}

TEST(FileViewerImageTest, TheImagesAreRemovedWithTheEditor) {
  ScriptedDesktop desktop;
  auto window = std::make_unique<MainWindow>(desktop);
  QAction* show = action_labelled(*child<QMenu>(*window, "menu_file"), "ドット絵の表示(OS標準表示ソフトで）");
  ASSERT_NE(show, nullptr);
  show->trigger();
  ASSERT_EQ(desktop.requests.size(), 1U);
  const QString folder = QFileInfo(desktop.requests.front().path).absolutePath();
  ASSERT_TRUE(QFileInfo::exists(desktop.requests.front().path));

  window.reset();
  EXPECT_FALSE(QFileInfo::exists(folder));
}

}  // namespace
}  // namespace tesselka
