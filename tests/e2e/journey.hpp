// The fixture of every journey, one table over two platforms: X11 (Xvfb
// with openbox, EditorSession) and native Wayland (headless sway,
// WaylandSession). Each journey is written once against what both sessions
// offer, as a typed test of OnEveryPlatform; its name reads
// "OnEveryPlatform/X11.Journey" or "OnEveryPlatform/Wayland.Journey".
//
// A journey starts a fresh session (the first call of `session()`, or
// `start` where it needs more), and at its end the program is stopped as
// the desktop stops it (SIGTERM), expected to end with status 0, and its
// home folder expected to be as empty as it was given.
#pragma once

// Qt before Xlib, whose macros (Status, Bool, None) break Qt's headers.
#include <QImage>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "e2e/editor_session.hpp"
#include "e2e/wayland_session.hpp"

namespace tesselka::e2e {

template <typename Session>
constexpr bool on_wayland = std::is_same_v<Session, WaylandSession>;

template <typename Session>
class OnEveryPlatform : public ::testing::Test {
 public:
  static constexpr bool wayland = on_wayland<Session>;

  // Starts the program with `extra` added to its environment, on a screen
  // of `width` x `height` (by default 1280 x 1024 on X11, 1280 x 720 on
  // Wayland), and waits until it is ready.
  void start(const EditorSession::Environment& extra = {}, std::optional<std::pair<int, int>> screen = {}) {
    if constexpr (wayland) {
      if (screen) {
        session_.emplace(extra, screen->first, screen->second);
      } else {
        session_.emplace(extra);
      }
    } else {
      session_.emplace(extra, screen ? std::to_string(screen->first) + "x" + std::to_string(screen->second) + "x24"
                                     : std::string("1280x1024x24"));
    }
    session_->wait_until_ready();
  }

  Session& session() {
    if (!session_) start();
    return *session_;
  }

 protected:
  void TearDown() override {
    if (!session_) return;
    // The screen at the failure, named after the test, so that it can be
    // seen as it looked.
    if (HasFailure()) {
      const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
      std::string name = std::string(test->test_suite_name()) + "." + test->name() + ".png";
      std::replace(name.begin(), name.end(), '/', '_');
      const std::filesystem::path path = std::filesystem::current_path() / name;
      if (session_->screen().save(QString::fromStdString(path.string())))
        std::printf("the screen at the failure: %s\n", path.c_str());
    }
    const std::optional<int> ended = session_->poll_exit();
    const int status = ended ? *ended : session_->stop_program();
    if (!HasFailure()) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
          << "the program ended with " << real_display::describe_status(status);
    }
    if (HasFailure()) std::printf("the program's standard error:\n%s\n", session_->standard_error().c_str());
    std::string left_in_home;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(session_->home())) {
      left_in_home.append(" ").append(entry.path().string());
    }
    EXPECT_EQ(left_in_home, "") << "the program wrote into its home folder";
    session_.reset();
  }

 private:
  std::optional<Session> session_;
};

struct PlatformNames {
  template <typename Session>
  static std::string GetName(int) {
    return std::is_same_v<Session, WaylandSession> ? "Wayland" : "X11";
  }
};

using Platforms = ::testing::Types<EditorSession, WaylandSession>;

// The drawing colour the journeys choose, and the titles of the file
// dialogs.
constexpr Colour drawing = 0x3366cc;
inline const std::string drawing_text = "#3366cc";
inline const std::string save_title = "Tesselka: データの保存";
inline const std::string load_title = "Tesselka: データの読み込み";

// The data file the editor writes for a picture: `painted` maps cells to
// their colour texts, every other cell is empty.
std::string data_file_text(int columns, int rows, const std::map<std::pair<int, int>, std::string>& painted,
                           const std::string& background);

void write_file(const std::filesystem::path& path, const std::string& bytes);

}  // namespace tesselka::e2e
