// The fixture of every journey: a fresh EditorSession, and at the end the
// program stopped as the desktop stops it (SIGTERM), expected to end with
// status 0, and its home folder expected to be as empty as it was given.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "e2e/editor_session.hpp"

namespace tesselka::e2e {

class Journey : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  EditorSession& session() { return *session_; }
  // Added to the program's environment.
  virtual EditorSession::Environment program_environment() const { return {}; }

 private:
  std::optional<EditorSession> session_;
};

// The data file the editor writes for a picture: `painted` maps cells to
// their colour texts, every other cell is empty.
std::string data_file_text(int columns, int rows, const std::map<std::pair<int, int>, std::string>& painted,
                           const std::string& background);

void write_file(const std::filesystem::path& path, const std::string& bytes);

}  // namespace tesselka::e2e
