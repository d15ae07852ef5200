// The fuzzer's seed corpus and every input it ever crashed on, through the
// same checks the fuzzer makes on each input (fuzz/data_file_check.hpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "data_file_check.hpp"

namespace tesselka {
namespace {

namespace fs = std::filesystem;

// The files of a folder, sorted; none when the folder does not exist.
std::vector<fs::path> files_in(const fs::path& folder) {
  std::vector<fs::path> files;
  if (!fs::is_directory(folder)) return files;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every input keeps the reader's promises, and its name says what the reader
// must do with it: "ok-..." is accepted, "bad-..." refused.
TEST(DataFileInputs, EveryInputKeepsTheReadersPromises) {
  std::vector<fs::path> inputs = files_in(TESSELKA_FUZZ_CORPUS);
  const std::size_t seeds = inputs.size();
  const std::vector<fs::path> regressions = files_in(TESSELKA_FUZZ_REGRESSIONS);
  inputs.insert(inputs.end(), regressions.begin(), regressions.end());
  ASSERT_GT(seeds, 0u) << "no inputs in " << TESSELKA_FUZZ_CORPUS;

  std::size_t accepted = 0;
  for (const fs::path& path : inputs) {
    SCOPED_TRACE(path.string());
    const std::string name = path.filename().string();
    const bool must_accept = name.starts_with("ok-");
    ASSERT_TRUE(must_accept || name.starts_with("bad-")) << "the name says neither ok- nor bad-";

    const InputCheck check = check_data_file_input(contents(path));
    EXPECT_EQ(check.fault, "");
    EXPECT_EQ(check.accepted, must_accept);
    accepted += check.accepted;
  }
  // Both kinds are there, so both halves of the checks run.
  EXPECT_GT(accepted, 0u);
  EXPECT_LT(accepted, inputs.size());
}

// The written-form check is what holds the writer to its exact form, so it
// must refuse every near miss.
TEST(DataFileInputs, WrittenFormIsExact) {
  struct Case {
    const char* text;
    bool written_form;
  };
  const Case cases[] = {
      {R"([1, 1, [[0]], "#ffffff"])", true},
      {R"([2, 1, [["#FFaa00", 0]], "#1a2B3c"])", true},
      {R"([1, 2, [[0], ["#abcdef"]], "#000000"])", true},
      {R"([65535, 1, [[0]], "#ffffff"])", false},  // 1 cell, not 65535
      {"[1, 1, [[0]], \"#ffffff\"]\n", false},
      {R"( [1, 1, [[0]], "#ffffff"])", false},
      {R"([1,1, [[0]], "#ffffff"])", false},
      {R"([1, 1,  [[0]], "#ffffff"])", false},
      {R"([1, 1, [ [0]], "#ffffff"])", false},
      {R"([1, 1, [[0] ], "#ffffff"])", false},
      {R"([01, 1, [[0]], "#ffffff"])", false},
      {R"([0, 1, [], "#ffffff"])", false},
      {R"([1, 1, [[00]], "#ffffff"])", false},
      {R"([1, 1, [[-0]], "#ffffff"])", false},
      {R"([1, 1, [[1]], "#ffffff"])", false},
      {R"([1, 1, [["#fffff"]], "#ffffff"])", false},
      {R"([1, 1, [["#fffffg"]], "#ffffff"])", false},
      {R"([1, 1, [["\u0023ffffff"]], "#ffffff"])", false},
      {R"([1, 1, [[0]], "#ffffff" ])", false},
      {R"([1, 1, [[0]], 0])", false},
      {R"([2, 1, [[0]], "#ffffff"])", false},
      {R"([1, 2, [[0]], "#ffffff"])", false},
      {R"([1, 1, [[0, 0]], "#ffffff"])", false},
      {R"([65536, 1, [[0]], "#ffffff"])", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_written_form(c.text), c.written_form) << c.text;
  }
}

}  // namespace
}  // namespace tesselka
