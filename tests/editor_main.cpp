// Widget tests run on Qt's offscreen platform unless another is chosen, so
// they need no display; the platform is set here, before the application
// exists, because test discovery runs this binary outside CTest's environment.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

#include "editor/main_loop.hpp"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir runtime_dir;
  if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && runtime_dir.isValid()) {
    qputenv("XDG_RUNTIME_DIR", runtime_dir.path().toLocal8Bit());
  }
  int qt_argc = 1;
  QApplication app(qt_argc, argv);
  tesselka::load_japanese_translations(app);
  return RUN_ALL_TESTS();
}
