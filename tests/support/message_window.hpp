#pragma once

#include <gtest/gtest.h>

#include <cerrno>

#include <QApplication>
#include <QFont>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QStringList>
#include <QTextLayout>
#include <QTimer>

#include "editor/qt_desktop.hpp"
#include "files/failure.hpp"
#include "support/screen.hpp"

namespace tesselka::testing {

// The failure message as a person sees it: each line of its text as the
// window lays it out, as it reads (without the marks where lines may
// break), and whether every character of it is on the screen.
struct ShownMessage {
  QStringList lines;
  // Each line within the label's width, every line within its height, the
  // label within the window and the window within the screen.
  bool fits = false;
  // Ink in the label's last row of pixels: text cut off at its bottom.
  bool ink_at_bottom = true;
  // The label's width, for messages.
  int width = 0;
  // The label's font.
  QFont font;
};

// The lines of `label`'s plain text as the label lays them out: word
// wrapped at its width in its font, as QLabel draws plain text.
inline QStringList laid_out_lines(const QLabel& label, bool* fits) {
  const QString text = QString(label.text()).replace(QLatin1Char('\n'), QChar::LineSeparator);
  const QRect area = label.contentsRect();
  QTextLayout layout(text, label.font());
  QTextOption option;
  option.setWrapMode(label.wordWrap() ? QTextOption::WordWrap : QTextOption::ManualWrap);
  layout.setTextOption(option);
  QStringList lines;
  qreal height = 0;
  bool all_fit = true;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(area.width());
    height += line.height();
    all_fit = all_fit && line.naturalTextWidth() <= area.width();
    lines << text.mid(line.textStart(), line.textLength())
                 .remove(QChar(0x2060))
                 .remove(QChar(0x200b))
                 .replace(QChar(0x00a0), QChar(u' '))
                 .remove(QChar::LineSeparator)
                 .trimmed();
  }
  layout.endLayout();
  *fits = all_fit && height <= area.height();
  return lines;
}

// Shows `text` through the program's failure message over no window, reads
// what it shows once it is open, and closes it.
inline ShownMessage shown_failure(const QString& text) {
  ShownMessage shown;
  QTimer::singleShot(0, [&shown] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) {
      ADD_FAILURE() << "no message open";
      return;
    }
    const QLabel* label = nullptr;
    for (const QLabel* candidate : box->findChildren<QLabel*>()) {
      if (candidate->text() == box->text()) label = candidate;
    }
    if (label == nullptr) {
      ADD_FAILURE() << "no label holds the message's text";
      box->reject();
      return;
    }
    bool lines_fit = false;
    shown.lines = laid_out_lines(*label, &lines_fit);
    shown.width = label->contentsRect().width();
    shown.font = label->font();
    const QRect label_area(label->mapTo(box, QPoint(0, 0)), label->size());
    shown.fits = lines_fit && box->rect().contains(label_area) &&
                 box->screen()->availableGeometry().contains(box->frameGeometry());
    const QImage pixels = on_screen(*label);
    if (!pixels.isNull()) {
      const QRgb background = box->palette().color(QPalette::Window).rgb();
      shown.ink_at_bottom = false;
      for (int x = 0; x < pixels.width(); ++x) {
        shown.ink_at_bottom = shown.ink_at_bottom || pixels.pixel(x, pixels.height() - 1) != background;
      }
    }
    box->reject();
  });
  QtDesktop desktop;
  desktop.show_failure(nullptr, text);
  return shown;
}

// Every character of long file names in a nested folder can be read in the
// message, in the locale the test runs in: names of 120 and 200 characters,
// one without a place to break but its folders', and one in Japanese.
inline void expect_long_names_shown_whole() {
  const QString folder = QStringLiteral("/home/someone/pictures/drafts/");
  const auto name_of = [&](const QString& piece, int length) {
    QString name = folder;
    while (name.size() + 5 < length) name += piece[(name.size() - folder.size()) % piece.size()];
    return name + QStringLiteral(".json");
  };
  const QString names[] = {
      name_of(QStringLiteral("a_very_long_file_name_for_a_pixel_picture_"), 120),
      name_of(QStringLiteral("a_very_long_file_name_for_a_pixel_picture_"), 200),
      name_of(QStringLiteral("pixelpicture"), 200),
      name_of(QStringLiteral("とても長い名前の絵"), 120),
  };
  for (const QString& name : names) {
    SCOPED_TRACE(name.toStdString());
    const Failure failure(Operation::save, name, reason::System{SystemError::from_number(ENOSPC)});
    const QString text = QString::fromStdString(japanese_text(failure));
    const ShownMessage shown = shown_failure(text);
    SCOPED_TRACE(shown.lines.join(QStringLiteral(" | ")).toStdString());
    EXPECT_TRUE(shown.fits) << "a line is wider than the label (" << shown.width << " pixels) or the label is cut";
    EXPECT_FALSE(shown.ink_at_bottom) << "text reaches the label's bottom edge";
    EXPECT_EQ(shown.lines.join(QString()), QString(text).remove(QLatin1Char('\n')));
    EXPECT_EQ(shown.lines.value(0), QStringLiteral("データファイルを保存できませんでした。"));
    EXPECT_EQ(shown.lines.value(shown.lines.size() - 1), QStringLiteral("理由：ディスクの空き容量がありません。"));
  }
}

}  // namespace tesselka::testing
