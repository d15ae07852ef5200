// Qt before Xlib, whose macros (Status, Bool, None) break Qt's headers.
#include <QImage>

#include "e2e/journey.hpp"

#include <sys/wait.h>

#include <fstream>

namespace tesselka::e2e {

namespace {

// The whole screen as a PNG in the working folder, named after the test, so
// that a failure can be seen as it looked.
void save_screen(Display* display, const std::string& name) {
  const int width = DisplayWidth(display, DefaultScreen(display));
  const int height = DisplayHeight(display, DefaultScreen(display));
  const ScreenImage screen(display, {0, 0}, width, height);
  QImage image(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) image.setPixel(x, y, screen.at({x, y}));
  }
  const std::filesystem::path path = std::filesystem::current_path() / (name + ".png");
  if (image.save(QString::fromStdString(path.string()))) std::printf("the screen at the failure: %s\n", path.c_str());
}

}  // namespace

void Journey::SetUp() {
  session_.emplace(program_environment());
  session_->wait_until_ready();
}

void Journey::TearDown() {
  if (!session_) return;
  if (HasFailure()) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "." + test->name();
    for (char& character : name) {
      if (character == '/') character = '_';
    }
    save_screen(session_->display(), name);
  }
  const std::optional<int> ended = session_->poll_exit();
  const int status = ended ? *ended : session_->stop_program();
  const std::string output = session_->standard_error();
  if (!HasFailure()) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the program ended with " << real_display::describe_status(status);
  }
  if (HasFailure()) std::printf("the program's standard error:\n%s\n", output.c_str());
  std::string left_in_home;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(session_->home())) {
    left_in_home.append(" ").append(entry.path().string());
  }
  EXPECT_EQ(left_in_home, "") << "the program wrote into its home folder";
  session_.reset();
}

std::string data_file_text(int columns, int rows, const std::map<std::pair<int, int>, std::string>& painted,
                           const std::string& background) {
  std::string text = "[";
  text.append(std::to_string(columns)).append(", ").append(std::to_string(rows)).append(", [");
  for (int row = 0; row < rows; ++row) {
    text += row == 0 ? "[" : ", [";
    for (int column = 0; column < columns; ++column) {
      if (column > 0) text += ", ";
      const auto cell = painted.find({column, row});
      if (cell == painted.end()) {
        text += "0";
      } else {
        text.append("\"").append(cell->second).append("\"");
      }
    }
    text += "]";
  }
  return text + "], \"" + background + "\"]";
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary);
  file << bytes;
  if (!file.flush()) real_display::fail("cannot write " + path.string());
}

}  // namespace tesselka::e2e
