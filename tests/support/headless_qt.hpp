#pragma once

#include <QApplication>
#include <QTemporaryDir>

#include "editor/main_loop.hpp"

namespace tesselka::testing {

// The QApplication of a test, benchmark or tool main: Qt's offscreen platform
// unless another is chosen, so it runs without a display, a private runtime
// folder where none is set, the program's own preparation (Japanese, no
// settings kept), and only the program name from the command line. Both variables are set here, before the
// application exists, because test discovery runs the binary outside CTest's
// environment.
class HeadlessQt {
 public:
  // `language`, when given, is the locale the application starts in (LANG,
  // with nothing more specific set).
  explicit HeadlessQt(char** argv, const char* language = nullptr)
      : language_(language), application_(argument_count_, argv) {
    prepare_application(application_);
  }

 private:
  bool prepare_environment(const QTemporaryDir& runtime_dir) const {
    if (language_ != nullptr) {
      qputenv("LANG", language_);
      for (const char* name : {"LC_ALL", "LC_MESSAGES", "LC_CTYPE", "LANGUAGE", "FC_LANG"}) qunsetenv(name);
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && runtime_dir.isValid()) {
      qputenv("XDG_RUNTIME_DIR", runtime_dir.path().toLocal8Bit());
    }
    return true;
  }

  // In this order: the environment is ready before the application starts.
  const char* language_;
  QTemporaryDir runtime_dir_;
  bool environment_ready_ = prepare_environment(runtime_dir_);
  int argument_count_ = 1;
  QApplication application_;
};

}  // namespace tesselka::testing
