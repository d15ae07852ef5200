#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>

#include "files/allocation.hpp"
#include "files/data_file.hpp"
#include "files/failure.hpp"
#include "files/image_export.hpp"
#include "files/progress.hpp"
#include "files/safe_write.hpp"
#include "support/address_space_limit.hpp"
#include "support/color.hpp"
#include "support/files.hpp"
#include "support/images.hpp"
#include "support/png_header.hpp"
#include "support/random_picture.hpp"
#include "support/raster.hpp"
#include "support/scoped_variable.hpp"
#include "support/small_disk.hpp"

namespace tesselka {
namespace {

using testing::AddressSpaceLimit;
using testing::close_pixels;
using testing::color;
using testing::contents;
using testing::entries;
using testing::message_of;
using testing::picture_raster;
using testing::private_folder;
using testing::random_picture;
using testing::ScopedVariable;
using testing::SmallDisk;
using testing::write_file;

// --- The written form ---

TEST(DataFileTextTest, AnEmptyWhiteSixteenSquareIsExactly821Bytes) {
  const std::string text = data_file_text(Document());

  std::string row = "[0";
  for (int i = 1; i < 16; ++i) row += ", 0";
  row += "]";
  std::string grid = "[" + row;
  for (int i = 1; i < 16; ++i) grid += ", " + row;
  grid += "]";
  EXPECT_EQ(text, "[16, 16, " + grid + ", \"#ffffff\"]");
  EXPECT_EQ(text.size(), 821u);
  EXPECT_TRUE(text.starts_with("[16, 16, [[0, 0, 0,"));
  EXPECT_TRUE(text.ends_with("0]], \"#ffffff\"]"));
}

TEST(DataFileTextTest, APaintedPictureKeepsEveryColourTextAsStored) {
  ArtData art_data(3, 2);
  art_data.set({1, 0}, color("#FFaa00"));
  art_data.set({0, 1}, color("#000000"));
  art_data.set({2, 1}, color("#abcdef"));
  EXPECT_EQ(data_file_text(Document(art_data, color("#123ABC"))),
            R"([3, 2, [[0, "#FFaa00", 0], ["#000000", 0, "#abcdef"]], "#123ABC"])");
}

// --- Reading ---

TEST(ReadDataFileTest, ReadingThenWritingGivesBackTheSameBytes) {
  const std::string written = R"([4, 2, [["#ABCDEF", 0, "#aBcDeF", 0], [0, "#00ff7F", 0, "#FFFFFF"]], "#A0b0C0"])";
  const Document loaded = read_data_file("upper.json", written);
  EXPECT_EQ(loaded.art_data.width(), 4);
  EXPECT_EQ(loaded.art_data.height(), 2);
  EXPECT_EQ(loaded.art_data.at({2, 0}).color()->text(), "#aBcDeF");
  EXPECT_TRUE(loaded.art_data.at({0, 1}).is_empty());
  EXPECT_EQ(data_file_text(loaded), written);

  const Document random(random_picture(64, 48, 7), color("#0aF0bC"));
  const std::string random_text = data_file_text(random);
  const Document random_loaded = read_data_file("random.json", random_text);
  EXPECT_EQ(random_loaded, random);
  EXPECT_EQ(data_file_text(random_loaded), random_text);
}

TEST(ReadDataFileTest, TakesAnyJsonLayoutAndAnySizeUpTo8192) {
  const Document spaced = read_data_file("spaced.json", "\n[ 2 ,1,\t[[\"#abcdef\",0]]\r\n,\"#000000\" ]\n");
  EXPECT_EQ(data_file_text(spaced), R"([2, 1, [["#abcdef", 0]], "#000000"])");

  std::string wide = "[8192, 1, [[0";
  for (int i = 1; i < 8192; ++i) wide += ",0";
  wide += "]], \"#ffffff\"]";
  EXPECT_EQ(read_data_file("wide.json", wide).art_data.width(), 8192);
}

struct BrokenFile {
  std::string bytes;
  std::string reason;  // what the message must say after the file's name
};

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(ReadDataFileTest, RefusesEveryBrokenFileWithOneLineNamingTheFileAndTheReason) {
  const BrokenFile cases[] = {
      {"", "the file is empty"},
      {"[1, 1, [[0]], \"#ffffff\"", "not valid JSON"},
      {"[1, 1, [[0]], \"#ffffff\"] x", "not valid JSON"},
      {"[1, 1, [[0]], '#ffffff']", "not valid JSON"},
      {"[1, 1, [[\"#ff\xc3\"]], \"#ffffff\"]", "not UTF-8"},
      // Deep nesting is refused by its shape, and read without recursion.
      {nested(100000), "width is an array"},
      {"[1, 1, [[" + nested(100000) + "]], \"#ffffff\"]", "the cell in row 1, column 1 is an array"},
      {R"({"width": 1})", "the file holds an object, expected an array"},
      {"null", "the file holds null, expected an array"},
      // A literal's type is known from its first letter; the rest is checked.
      {"not json", "not valid JSON"},
      {"nul", "not valid JSON"},
      {"null&", "not valid JSON"},
      {" true\n", "the file holds true, expected an array"},
      {R"([1, 1, [[nil]], "#ffffff"])", "not valid JSON"},
      {R"([1, 1, [[tru]], "#ffffff"])", "not valid JSON"},
      {R"([1, 1, [[0]], fals])", "not valid JSON"},
      {R"([1, 1, [[0]]])", "the top-level array has 3 elements, expected 4"},
      {R"([1, 1, [[0]], "#ffffff", 0])", "the top-level array has 5 elements, expected 4"},
      {R"([16.0, 1, [[0]], "#ffffff"])", "width is a number with a fraction or exponent, expected a whole number"},
      {R"([1, -3, [[0]], "#ffffff"])", "height is the number -3, expected a whole number from 1 to 8192"},
      {R"([0, 1, [[]], "#ffffff"])", "width is the number 0"},
      {R"([8193, 1, [[0]], "#ffffff"])", "width is the number 8193, expected a whole number from 1 to 8192"},
      {R"([1, 65536, [[0]], "#ffffff"])", "height is the number 65536, expected a whole number from 1 to 8192"},
      {R"([18446744073709551615, 1, [[0]], "#ffffff"])", "width is the number 18446744073709551615"},
      {R"([1e400, 1, [[0]], "#ffffff"])", "out of range"},
      {R"(["16", 1, [[0]], "#ffffff"])", "width is the text \"16\""},
      {R"([1, 1, [[0]], "red"])", "the background colour is the text \"red\", expected a colour text"},
      {R"([1, 1, [[0]], 0])", "the background colour is the number 0"},
      {R"([1, 1, [[0]], "#fffffff"])", "the background colour is the text \"#fffffff\""},
      {R"([1, 2, [[0]], "#ffffff"])", "there are 1 rows, expected 2"},
      {R"([1, 1, {"0": 0}, "#ffffff"])", "the cells are an object, expected an array of rows"},
      {R"([2, 1, [[0]], "#ffffff"])", "row 1 has 1 cells, expected 2"},
      {R"([1, 1, [[0], [0], [0]], "#ffffff"])", "there are 3 rows, expected 1"},
      {R"([2, 1, [[0, 0, 0, 0]], "#ffffff"])", "row 1 has 4 cells, expected 2"},
      {R"([1, 2, [[0], 0], "#ffffff"])", "row 2 is the number 0, expected an array of cells"},
      {R"([2, 1, [[0, "red"]], "#ffffff"])", "the cell in row 1, column 2 is the text \"red\", expected 0 or a colour"},
      {R"([1, 1, [["#12345"]], "#ffffff"])", "is the text \"#12345\""},
      {R"([1, 1, [["#12345g"]], "#ffffff"])", "is the text \"#12345g\""},
      {R"([1, 1, [[" #12345"]], "#ffffff"])", "is the text \" #12345\""},
      {R"([1, 1, [[7]], "#ffffff"])", "is the number 7"},
      {R"([1, 1, [[0.0]], "#ffffff"])", "is a number with a fraction or exponent"},
      {R"([1, 1, [[null]], "#ffffff"])", "is null"},
      {R"([1, 1, [[false]], "#ffffff"])", "is false"},
      {R"([1, 1, [[[0]]], "#ffffff"])", "is an array"},
      // Long or unprintable values are cut and made safe to print.
      {R"([1, 1, [["#ffffff and a great deal more"]], "#ffffff"])", "is the text \"#ffffff and a gr...\""},
      {"[1, 1, [[\"a\\nb\"]], \"#ffffff\"]", "is the text \"a?b\""},
  };
  for (const BrokenFile& c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 60));
    const std::string message = message_of([&] { read_data_file("broken.json", c.bytes); });
    EXPECT_TRUE(message.starts_with("cannot load 'broken.json': ")) << message;
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
  }
}

// --- Files on disk ---

class FileTest : public ::testing::Test {
 protected:
  QString path(const QString& name) const { return folder.filePath(name); }

  QTemporaryDir folder;
};

TEST_F(FileTest, SavesAndLoadsBackThroughTheDisk) {
  const Document document(random_picture(32, 16, 3), color("#FF0000"));
  save_data_file(path("picture.json"), document);
  EXPECT_EQ(contents(path("picture.json")).toStdString(), data_file_text(document));

  const Document loaded = load_data_file(path("picture.json"));
  EXPECT_EQ(loaded, document);
  EXPECT_EQ(loaded.bg_color.text(), "#FF0000");

  // Saving again replaces the file whole and leaves nothing beside it.
  save_data_file(path("picture.json"), Document());
  EXPECT_EQ(contents(path("picture.json")).size(), 821);
  EXPECT_EQ(entries(folder.path()), QStringList{"picture.json"});
}

TEST_F(FileTest, ReportsAFileThatCannotBeRead) {
  const std::string missing = path("missing.json").toStdString();
  const std::string message = message_of([&] { load_data_file(path("missing.json")); });
  EXPECT_TRUE(message.starts_with("cannot load '" + missing + "': ")) << message;
  EXPECT_NE(message.find("No such file"), std::string::npos) << message;

  ASSERT_TRUE(QDir(folder.path()).mkdir("folder.json"));
  EXPECT_TRUE(message_of([&] { load_data_file(path("folder.json")); }).starts_with("cannot load '"));
}

// A file that shrinks after its size was looked at, before it is read, is
// refused: the bytes that are gone are not parsed as if they were there.
// It shrinks from the allocation of the read buffer, which comes between.
TEST_F(FileTest, AFileThatShrinksBeforeItIsReadIsRefused) {
  // An escape, so that the parser reads it.
  static const QByteArray whole = "[1, 1, [[\"\\u0023123456\"]], \"#abcdef\"]";
  static QString shrinking;  // cleared once it has shrunk
  shrinking = path("shrinking.json");
  const std::string name = shrinking.toStdString();
  // What is left is a whole data file on its own.
  write_file(shrinking, whole + QByteArray(4096, ' '));
  refuse_allocations_for_tests([](std::size_t) {
    if (!shrinking.isEmpty()) {
      EXPECT_TRUE(QFile::resize(shrinking, whole.size()));
      shrinking.clear();
    }
    return false;
  });
  const std::string message = message_of([&] { load_data_file(QString::fromStdString(name)); });
  refuse_allocations_for_tests(nullptr);
  EXPECT_TRUE(shrinking.isEmpty()) << "the file never shrank";
  EXPECT_EQ(contents(QString::fromStdString(name)), whole);
  EXPECT_EQ(message, "cannot load '" + name + "': the file changed size while it was read");
}

// The largest picture with every cell painted loads whole; files that claim
// far more cells than they hold are refused with a message, not a crash or
// an allocation the size of the claim (8192 x 8192 cells would be 256 MB).
TEST_F(FileTest, TheLargestPaintedPictureLoadsAndHugeClaimsAreRefused) {
  std::mt19937 random(17);
  ArtData largest(1024, 1024);
  for (int row = 0; row < 1024; ++row) {
    for (int column = 0; column < 1024; ++column) largest.set({column, row}, ColorText::from_rgb(random() & 0xffffff));
  }
  save_data_file(path("largest.json"), Document(largest, color("#123456")));
  const Document loaded = load_data_file(path("largest.json"));
  EXPECT_EQ(loaded.art_data, largest);
  EXPECT_EQ(loaded.bg_color.text(), "#123456");

  const std::string text = contents(path("largest.json")).toStdString();
  const std::string cells = text.substr(text.find("[["));
  const std::string cut = cells.substr(0, cells.size() / 2);
  const BrokenFile cases[] = {
      {"[8192, 8192, " + cut, "not valid JSON"},
      {"[8192, 8192, " + cells, "row 1 has 1024 cells, expected 8192"},
      {"[1024, 8192, " + cells, "there are 1024 rows, expected 8192"},
  };
  for (const BrokenFile& c : cases) {
    SCOPED_TRACE(c.reason);
    write_file(path("claim.json"), QByteArray::fromStdString(c.bytes));
    const AddressSpaceLimit limit(1024 * 1024 * 1024);
    ASSERT_TRUE(limit.is_valid());
    const std::string message = message_of([&] { load_data_file(path("claim.json")); });
    EXPECT_TRUE(message.starts_with("cannot load '" + path("claim.json").toStdString() + "': ")) << message;
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
  }
}

// --- Hostile files ---

// What `action` throws, or "(no answer within a second)" when it has not
// returned by then. It runs on a thread of its own that is left behind if it
// hangs, so a hang fails the test instead of stopping the suite.
std::string message_within_a_second(std::function<void()> action) {
  std::packaged_task<std::string()> task([action = std::move(action)] { return message_of(action); });
  std::future<std::string> message = task.get_future();
  std::thread(std::move(task)).detach();
  if (message.wait_for(std::chrono::seconds(1)) != std::future_status::ready) return "(no answer within a second)";
  return message.get();
}

// Every entry of a folder with its kind and identity, links not followed:
// what must stay as it was.
std::vector<std::string> entry_identities(const QString& folder) {
  std::vector<std::string> identities;
  for (const QString& name : entries(folder)) {
    struct stat status {};
    lstat(QFile::encodeName(folder + '/' + name).constData(), &status);
    identities.push_back(name.toStdString() + " " + std::to_string(status.st_mode) + " " +
                         std::to_string(status.st_ino) + " " + std::to_string(status.st_size));
  }
  return identities;
}

// A folder of things that are not regular files, each also behind a
// symbolic link, and a loop of links. Every name ends in .png, so that
// export takes it as far as it would a file.
class HostileTargetTest : public FileTest {
 protected:
  struct Target {
    QString name;
    std::string reason;
  };

  void SetUp() override {
    ASSERT_EQ(mkfifo(QFile::encodeName(path("fifo.png")).constData(), 0600), 0);
    // The pipe that has a writer: a blocking read would wait for its data.
    ASSERT_EQ(mkfifo(QFile::encodeName(path("fifo-with-writer.png")).constData(), 0600), 0);
    writer_ = open(QFile::encodeName(path("fifo-with-writer.png")).constData(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer_, 0);
    ASSERT_EQ(write(writer_, "[1, 1", 5), 5);

    socket_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray socket_name = QFile::encodeName(path("socket.png"));
    ASSERT_LT(static_cast<std::size_t>(socket_name.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, socket_name.constData(), static_cast<std::size_t>(socket_name.size()));
    ASSERT_EQ(bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    // A folder with a folder inside, which must stay as it is.
    ASSERT_TRUE(QDir(folder.path()).mkpath("folder.png/inside"));
    // A device of our own where the process may make one (as root), so that a
    // save that wrongly replaced it would replace nothing that matters;
    // elsewhere a link to /dev/null, whose folder such a process cannot write.
    const bool own_device =
        mknod(QFile::encodeName(path("device.png")).constData(), S_IFCHR | 0600, makedev(1, 3)) == 0;
    if (!own_device && geteuid() != 0) {
      ASSERT_TRUE(QFile::link("/dev/null", path("device.png")));
    }
    has_device_ = own_device || geteuid() != 0;

    targets_ = {{"fifo.png", not_regular},
                {"fifo-with-writer.png", not_regular},
                {"socket.png", not_regular},
                {"folder.png", "it is a folder"}};
    if (own_device) targets_.push_back({"device.png", not_regular});
    for (const Target& target : std::vector<Target>(targets_)) {
      const QString link = "link-to-" + target.name;
      ASSERT_TRUE(QFile::link(target.name, path(link)));
      targets_.push_back({link, target.reason});
    }
    if (!own_device && has_device_) targets_.push_back({"device.png", not_regular});
    ASSERT_TRUE(QFile::link("loop-b.png", path("loop-a.png")));
    ASSERT_TRUE(QFile::link("loop-a.png", path("loop-b.png")));
    targets_.push_back({"loop-a.png", "Too many levels of symbolic links"});
  }
  void TearDown() override {
    if (writer_ >= 0) close(writer_);
    if (socket_ >= 0) close(socket_);
  }

  static constexpr const char* not_regular = "it is not a regular file";
  std::vector<Target> targets_;
  bool has_device_ = false;  // false when there is none to write to safely

 private:
  int writer_ = -1;
  int socket_ = -1;
};

TEST_F(HostileTargetTest, EachIsRefusedAtOnceWithItsReasonAndNothingChanges) {
  if (!has_device_) std::printf("no device to write to safely here: devices are tried for loading only\n");
  const std::vector<std::string> before = entry_identities(folder.path());
  struct Command {
    const char* verb;
    std::function<void(const QString&)> run;
  };
  const Command commands[] = {
      {"load", [](const QString& target) { load_data_file(target); }},
      {"save", [](const QString& target) { save_data_file(target, Document()); }},
      {"export", [](const QString& target) { export_image(target, Document()); }},
  };
  for (const Command& command : commands) {
    for (const Target& target : targets_) {
      SCOPED_TRACE(std::string(command.verb) + " " + target.name.toStdString());
      EXPECT_EQ(message_within_a_second([&] { command.run(path(target.name)); }),
                "cannot " + std::string(command.verb) + " '" + path(target.name).toStdString() + "': " + target.reason);
    }
  }
  // The system's own devices, read only.
  for (const char* device : {"/dev/null", "/dev/zero"}) {
    EXPECT_EQ(message_within_a_second([&] { load_data_file(device); }),
              "cannot load '" + std::string(device) + "': it is not a regular file");
  }
  EXPECT_EQ(entry_identities(folder.path()), before);
  EXPECT_EQ(entries(path("folder.png")), QStringList{"inside"});
  EXPECT_TRUE(QFileInfo(path("folder.png/inside")).isDir());
}

TEST_F(FileTest, AFileLargerThanTheLargestDataFileIsRefusedFromItsSizeAlone) {
  // Sparse: it takes no room on the disk, and reading it would take 739 MB.
  const QString large = path("large.json");
  write_file(large, "[1, 1, [[0]], \"#ffffff\"]");
  ASSERT_TRUE(QFile::resize(large, static_cast<qint64>(largest_data_file_size) + 1));
  refuse_allocations_for_tests([](std::size_t bytes) { return bytes > 64 * 1024 * 1024; });
  const std::string message = message_within_a_second([&] { load_data_file(large); });
  refuse_allocations_for_tests(nullptr);
  EXPECT_EQ(message,
            "cannot load '" + large.toStdString() + "': the file is too large (740 MB; a data file is at most 739 MB)");
}

// A file no larger than the largest data file may still hold more values
// than any data file: the parser's index of them would take 4 times its size.
TEST(ReadDataFileTest, RefusesMoreValuesThanTheLargestPictureHolds) {
  const std::size_t most = 2 * std::size_t{8192} * 8192 + 2 * 8192 + 9;
  std::string commas(most + 1, ',');
  EXPECT_EQ(message_of([&] { read_data_file("commas.json", commas); }),
            "cannot load 'commas.json': the file holds more values than a data file of the largest picture "
            "(8192 × 8192)");
  // Values apart, as much white space as a file may hold passes to the parser.
  std::string spaced(most + 1, ' ');
  spaced.front() = '[';
  spaced[1] = '1';
  spaced.back() = ']';
  EXPECT_EQ(message_of([&] { read_data_file("spaced.json", spaced); }),
            "cannot load 'spaced.json': the top-level array has 1 elements, expected 4 (width, height, cells, "
            "background)");
}

// While it lives, every allocation that a picture's or a file's size decides
// fails from `bytes` up, as if memory had run out there.
class MemoryRunsOut {
 public:
  explicit MemoryRunsOut(std::size_t bytes) {
    refused_from = bytes;
    refuse_allocations_for_tests([](std::size_t asked) { return asked >= refused_from; });
  }
  ~MemoryRunsOut() { refuse_allocations_for_tests(nullptr); }
  MemoryRunsOut(const MemoryRunsOut&) = delete;
  MemoryRunsOut& operator=(const MemoryRunsOut&) = delete;

 private:
  static inline std::size_t refused_from = 0;
};

TEST_F(FileTest, MemoryThatCannotBeHadIsOneMessageAndChangesNothing) {
  // 64 x 64 empty cells: about 12 KB of text, 16 KB of cells or raster.
  const Document picture(ArtData(64, 64), color("#336699"));
  save_data_file(path("old.json"), Document());
  write_file(path("old.png"), "old image");
  write_file(path("old.bmp"), "old image");
  save_data_file(path("picture.json"), picture);
  const QByteArray old_data = contents(path("old.json"));
  const std::vector<std::string> before = entry_identities(folder.path());

  struct Case {
    const char* what;
    std::size_t refused_from;
    std::function<void()> run;
    std::string message;
  };
  const std::string no_memory = "not enough memory for a 64 × 64 picture";
  const Case cases[] = {
      {"export", 0, [&] { export_image(path("old.png"), picture); },
       "cannot export '" + path("old.png").toStdString() + "': " + no_memory},
      {"export, BMP", 0, [&] { export_image(path("old.bmp"), picture); },
       "cannot export '" + path("old.bmp").toStdString() + "': " + no_memory},
      {"save", 0, [&] { save_data_file(path("old.json"), picture); },
       "cannot save '" + path("old.json").toStdString() + "': " + no_memory},
      {"load, the text", 0, [&] { load_data_file(path("picture.json")); },
       "cannot load '" + path("picture.json").toStdString() + "': not enough memory to read a file of 1 MB"},
      {"load, the cells", 16 * 1024, [&] { load_data_file(path("picture.json")); },
       "cannot load '" + path("picture.json").toStdString() + "': " + no_memory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const MemoryRunsOut memory(c.refused_from);
    EXPECT_EQ(message_of(c.run), c.message);
  }
  ViewerImages viewer;
  {
    const MemoryRunsOut memory(0);
    const std::string shown = message_of([&] { viewer.write(picture); });
    EXPECT_TRUE(shown.starts_with("cannot show '") && shown.ends_with("': " + no_memory)) << shown;
  }
  EXPECT_EQ(contents(path("old.json")), old_data);
  EXPECT_EQ(contents(path("old.png")), "old image");
  EXPECT_EQ(contents(path("old.bmp")), "old image");
  EXPECT_EQ(entry_identities(folder.path()), before);
}

// Exports a 1024 x 1024 picture of random colours as JPEG with the address
// space limited at each of a range of points (see try_under_limits_and_exit).
[[noreturn]] void export_jpeg_under_limits_and_exit(const QString& folder) {
  const Document picture(testing::every_cell_random(1024, 1024, 11), color("#000000"));
  const QString target = folder + QStringLiteral("/picture.jpg");
  testing::try_under_limits_and_exit(
      2 << 20, 40 << 20, 2 << 20,
      "cannot export '" + target.toStdString() + "': not enough memory for a 1024 × 1024 picture",
      [&] {
        QFile::remove(target);
        return message_of([&] { export_image(target, picture); });
      },
      [&] { return QImage(target).size() == QSize(1024, 1024) ? "" : "no whole JPEG was written"; });
}

// The JPEG encoder's own memory (its coefficient buffers, the output) that
// cannot be had is the memory message every format gives, not libjpeg's
// words. A fresh process, whose heap holds no memory freed by earlier tests.
TEST_F(FileTest, JpegEncoderMemoryThatCannotBeHadIsTheMemoryMessage) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "AddressSanitizer's allocator stops the program where malloc would return null";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(export_jpeg_under_limits_and_exit(folder.path()), ::testing::ExitedWithCode(0), "");
}

TEST_F(FileTest, ReportsAFolderThatDoesNotExist) {
  const QString target = path("gone/picture.json");
  const std::string message = message_of([&] { save_data_file(target, Document()); });
  EXPECT_TRUE(message.starts_with("cannot save '" + target.toStdString() + "': ")) << message;
  EXPECT_TRUE(entries(folder.path()).isEmpty());
}

// How much room a full disk leaves a write: none at all, or all but the last
// piece, so that only the end of the file fails.
enum class Room { none, all_but_the_last_byte };

std::string room_name(Room room) { return room == Room::none ? "Full" : "LastByteFails"; }

void PrintTo(Room room, std::ostream* out) { *out << room_name(room); }

// Fills `disk` so that a file of `bytes` bytes misses the room it needs as
// `room` says.
void leave_room(SmallDisk& disk, Room room, std::size_t bytes) {
  disk.leave_room(room == Room::none || bytes == 0 ? 0 : bytes - 1);
}

// Files of every size around Qt's 16 KiB write buffer, and around the 4 MiB
// pieces the disk is asked to write back and the 16 MiB after which the file
// is synced while the writing goes on, written through the one safe-write
// path in one piece: a failure of the buffer's last flush, or of a write
// just past a piece, must count like any other.
class SafeWriteOnAFullDiskTest : public ::testing::TestWithParam<std::tuple<std::size_t, Room>> {};

TEST_P(SafeWriteOnAFullDiskTest, FailsAndLeavesTheOldFileAsItWas) {
  const auto [bytes, room] = GetParam();
  SmallDisk disk(bytes + 256 * 1024);
  ASSERT_TRUE(disk.is_valid());
  SCOPED_TRACE("writes fail on " + disk.kind());
  const QString target = disk.file_path("picture.json");
  const QByteArray old_data("the old file");
  write_file(target, old_data);
  leave_room(disk, room, bytes);
  const QStringList before = entries(disk.path());
  const std::string text(bytes, 'x');

  const std::string message = message_of(
      [&] { write_safely(target, Operation::save, [&](QIODevice& file) { return write_all(file, text); }); });

  EXPECT_EQ(message, "cannot save '" + target.toStdString() + "': " + disk.reason());
  EXPECT_EQ(contents(target), old_data);
  EXPECT_EQ(entries(disk.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Sizes, SafeWriteOnAFullDiskTest,
                         ::testing::Combine(::testing::Values(1, 821, 16 * 1024 - 1, 16 * 1024, 16 * 1024 + 1,
                                                              1024 * 1024, 4 << 20, (4 << 20) + 1, 16 << 20,
                                                              (16 << 20) + 1),
                                            ::testing::Values(Room::none, Room::all_but_the_last_byte)),
                         [](const auto& info) {
                           return std::to_string(std::get<0>(info.param)) + "Bytes" +
                                  room_name(std::get<1>(info.param));
                         });

// Each way a picture is written to a file, as the message names it.
struct Writer {
  const char* name;
  const char* file;
  const char* verb;
  void (*write)(const QString& path, const Document& picture, Progress* progress);
};

void PrintTo(const Writer& writer, std::ostream* out) { *out << writer.verb << " " << writer.file; }

const Writer writers[] = {
    {"SaveJson", "picture.json", "save", save_data_file},
    {"ExportBmp", "picture.bmp", "export", export_image},
    {"ExportPng", "picture.png", "export", export_image},
    {"ExportJpg", "picture.jpg", "export", export_image},
};

// Pictures whose files lie below, around and far above the write buffer.
struct Picture {
  const char* name;
  int side;  // cells a side; random colours unless 16
};

Document picture_of(const Picture& picture) {
  if (picture.side == 16) return Document();
  return Document(random_picture(picture.side, picture.side, 11), ColorText());
}

void PrintTo(const Picture& picture, std::ostream* out) { *out << picture.name; }

const Picture pictures[] = {{"Empty16", 16}, {"Random48", 48}, {"Random256", 256}};

// The size of what `write` makes of `picture`, written where there is room.
std::size_t written_size(const std::function<void(const QString&)>& write, const QString& name) {
  QTemporaryDir roomy;
  const QString path = roomy.filePath(name);
  write(path);
  return static_cast<std::size_t>(QFileInfo(path).size());
}

// Each writer and picture on a small disk that a file of the picture
// misses as the room says.
class DiskFullTest : public ::testing::TestWithParam<std::tuple<Writer, Picture, Room>> {
 protected:
  void SetUp() override {
    bytes = written_size([&](const QString& path) { writer.write(path, picture, nullptr); }, name);
    ASSERT_GT(bytes, 0u);
    disk.emplace(bytes + 256 * 1024);
    ASSERT_TRUE(disk->is_valid());
    target = disk->file_path(name);
  }
  // Takes the room away; what the folder then holds must still be there
  // after the write.
  void fill_disk() {
    leave_room(*disk, std::get<2>(GetParam()), bytes);
    before = entries(disk->path());
  }
  std::string expected_message() const {
    return "cannot " + std::string(writer.verb) + " '" + target.toStdString() + "': " + disk->reason();
  }

  const Writer& writer = std::get<0>(GetParam());
  const Document picture = picture_of(std::get<1>(GetParam()));
  const QString name = QString::fromLatin1(writer.file);
  std::size_t bytes = 0;
  std::optional<SmallDisk> disk;
  QString target;
  QStringList before;
};

TEST_P(DiskFullTest, AWriteThatFailsForLackOfSpaceLeavesTheOldFileWhole) {
  SCOPED_TRACE("writes fail on " + disk->kind() + ", the file takes " + std::to_string(bytes) + " bytes");
  const QByteArray old_data =
      writer.write == save_data_file ? QByteArray::fromStdString(data_file_text(Document())) : QByteArray("old image");
  write_file(target, old_data);
  fill_disk();

  const std::string message = message_of([&] { writer.write(target, picture, nullptr); });

  EXPECT_EQ(message, expected_message());
  EXPECT_EQ(contents(target), old_data);
  // No half-written temporary file is left beside it.
  EXPECT_EQ(entries(disk->path()), before);
}

// A new name on a full disk: nothing at all is left, not even an empty file.
TEST_P(DiskFullTest, AWriteToANewNameLeavesNoFile) {
  fill_disk();

  const std::string message = message_of([&] { writer.write(target, picture, nullptr); });

  EXPECT_EQ(message, expected_message());
  EXPECT_EQ(entries(disk->path()), before);
}

INSTANTIATE_TEST_SUITE_P(Writers, DiskFullTest,
                         ::testing::Combine(::testing::ValuesIn(writers), ::testing::ValuesIn(pictures),
                                            ::testing::Values(Room::none, Room::all_but_the_last_byte)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name +
                                  room_name(std::get<2>(info.param));
                         });

// The viewer's image replaces the one shown before in the private folder: on
// a full disk the one before stays as it was, and nothing else is left.
class ViewerImageOnAFullDiskTest : public ::testing::TestWithParam<std::tuple<Picture, Room>> {};

TEST_P(ViewerImageOnAFullDiskTest, KeepsTheImageShownBefore) {
  const auto& [shape, room] = GetParam();
  const Document picture = picture_of(shape);
  const std::size_t bytes =
      written_size([&](const QString& path) { export_image(path, picture); }, QStringLiteral("picture.png"));
  SmallDisk disk(2 * bytes + 256 * 1024);
  ASSERT_TRUE(disk.is_valid());
  ViewerImages images;
  const QString shown = [&] {
    const ScopedVariable private_folder_here("TMPDIR", disk.path().toLocal8Bit());
    return images.write(Document(random_picture(16, 16, 3), color("#102030")));
  }();
  const QByteArray shown_before = contents(shown);
  const QString folder = QFileInfo(shown).path();
  leave_room(disk, room, bytes);

  const std::string message = message_of([&] { images.write(picture); });

  EXPECT_EQ(message, "cannot show '" + shown.toStdString() + "': " + disk.reason());
  EXPECT_EQ(contents(shown), shown_before);
  EXPECT_EQ(entries(folder), QStringList{"picture.png"});
}

INSTANTIATE_TEST_SUITE_P(Pictures, ViewerImageOnAFullDiskTest,
                         ::testing::Combine(::testing::ValuesIn(pictures),
                                            ::testing::Values(Room::none, Room::all_but_the_last_byte)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + room_name(std::get<1>(info.param));
                         });

TEST_F(FileTest, AFolderThatDisappearsWhileTheFileIsWrittenIsReportedNotTakenForSuccess) {
  ASSERT_TRUE(QDir(folder.path()).mkdir("vanishing"));
  const QString target = path("vanishing/picture.json");
  const std::string message = message_of([&] {
    write_safely(target, Operation::save, [&](QIODevice& file) {
      const bool written = file.write("[16, 16") == 7;
      EXPECT_TRUE(QDir(path("vanishing")).removeRecursively());
      return written;
    });
  });
  EXPECT_TRUE(message.starts_with("cannot save '" + target.toStdString() + "': ")) << message;
  EXPECT_TRUE(entries(folder.path()).isEmpty());
}

// --- Export ---

// A 32 x 16 picture: a few cells in strong colours on an orange background.
Document export_sample() {
  ArtData art_data(32, 16);
  art_data.set({0, 0}, color("#FF0000"));
  art_data.set({31, 0}, color("#00ff00"));
  art_data.set({0, 15}, color("#0000Ff"));
  art_data.set({31, 15}, color("#000000"));
  art_data.fill({10, 4, 20, 10}, color("#2040a0"));
  return {art_data, color("#FF8000")};
}

TEST(PictureRasterTest, HasOnePixelPerCellWithEmptyCellsInTheBackground) {
  const Document sample = export_sample();
  const QImage image = picture_raster(sample);
  ASSERT_EQ(image.size(), QSize(32, 16));
  EXPECT_FALSE(image.hasAlphaChannel());
  for (int row = 0; row < 16; ++row) {
    for (int column = 0; column < 32; ++column) {
      const Cell cell = sample.art_data.at({column, row});
      const std::uint32_t expected = cell.is_empty() ? 0xff8000 : cell.rgb();
      ASSERT_EQ(image.pixel(column, row) & 0xffffff, expected) << column << ", " << row;
    }
  }

  const QImage blue = picture_raster(Document(ArtData(1024, 1024), color("#0000ff")));
  ASSERT_EQ(blue.size(), QSize(1024, 1024));
  QImage all_blue(1024, 1024, QImage::Format_RGB32);
  all_blue.fill(QColor(0, 0, 255));
  EXPECT_EQ(blue, all_blue);
}

// Five colours in turn, cell after cell and row after row, on a blue
// background: a picture a PNG holds as a palette of 4 bits a pixel.
Document five_colours_in_turn() {
  ArtData art_data(64, 32);
  for (int row = 0; row < 32; ++row) {
    for (int column = 0; column < 64; ++column) {
      const auto k = static_cast<std::uint32_t>((row * 64 + column) % 5);
      art_data.set({column, row}, ColorText::from_rgb((k * 0x9e3779u) & 0xffffff));
    }
  }
  return {art_data, color("#1e90ff")};
}

struct ExportCase {
  const char* name;
  const char* file;  // the name exported to
  Document (*picture)();
  QByteArray format;  // as QImageReader names it
  // Largest difference in any channel. JPEG at full colour resolution
  // stays within a few steps; halved colour resolution would be off by
  // more than 60 on the single-cell corners.
  int tolerance;
  std::optional<testing::PngHeader> png;  // the PNG's form, where the case fixes it
};

void PrintTo(const ExportCase& c, std::ostream* out) { *out << c.file; }

class ExportTest : public FileTest, public ::testing::WithParamInterface<ExportCase> {};

// The name's extension, in any case, picks the format; the image has one
// pixel per cell, empty cells in the background colour.
TEST_P(ExportTest, WritesTheFormatTheNameAsksForOnePixelPerCell) {
  const ExportCase& c = GetParam();
  const Document picture = c.picture();
  const QString file = path(QString::fromLatin1(c.file));
  export_image(file, picture);
  QImageReader reader(file);
  EXPECT_EQ(reader.format(), c.format);
  EXPECT_TRUE(close_pixels(reader.read(), picture_raster(picture), c.tolerance));
  if (c.png) {
    const testing::PngHeader header = testing::png_header_of(contents(file));
    EXPECT_EQ(header.colour_type, c.png->colour_type);
    EXPECT_EQ(header.bit_depth, c.png->bit_depth);
  }
}

INSTANTIATE_TEST_SUITE_P(Names, ExportTest,
                         ::testing::Values(ExportCase{"Bmp", "a.bmp", export_sample, "bmp", 0, {}},
                                           ExportCase{"Png", "b.png", export_sample, "png", 0, {}},
                                           ExportCase{"PngInCapitals", "c.PNG", export_sample, "png", 0, {}},
                                           ExportCase{"Jpg", "d.jpg", export_sample, "jpeg", 6, {}},
                                           ExportCase{"JpegInCapitals", "e.JPEG", export_sample, "jpeg", 6, {}},
                                           ExportCase{"BmpInMixedCase", "f.Bmp", export_sample, "bmp", 0, {}},
                                           // The PNG writer's smallest form reaches the file.
                                           ExportCase{"PngOfFiveColoursAsAPalette", "scene.png", five_colours_in_turn,
                                                      "png", 0,
                                                      testing::PngHeader{testing::png_colour_type_palette, 4}}),
                         [](const ::testing::TestParamInfo<ExportCase>& info) { return std::string(info.param.name); });

// Our BMP writer stands in for Qt's: the files stay byte for byte what they
// were, row padding (a width whose rows are not a multiple of four bytes)
// and the bottom-up row order included.
TEST_F(FileTest, BmpExportWritesTheBytesOfQtsBmpWriter) {
  const QSize sizes[] = {{1, 1}, {3, 2}, {17, 5}, {16, 32}, {1024, 1024}};
  for (const QSize size : sizes) {
    SCOPED_TRACE(std::to_string(size.width()) + " x " + std::to_string(size.height()));
    const Document document(random_picture(size.width(), size.height(), 5), color("#123456"));
    QByteArray qt_bytes;
    QBuffer buffer(&qt_bytes);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
    ASSERT_TRUE(QImageWriter(&buffer, "bmp").write(picture_raster(document)));
    export_image(path("a.bmp"), document);
    QFile written(path("a.bmp"));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_TRUE(written.readAll() == qt_bytes);
  }
}

TEST_F(FileTest, RefusesANameThatAsksForNoSupportedFormatAndWritesNothing) {
  for (const QString& name : {QStringLiteral("a.gif"), QStringLiteral("b"), QStringLiteral("c.json"),
                              QStringLiteral("d.png.txt"), QStringLiteral("e.")}) {
    EXPECT_EQ(message_of([&] { export_image(path(name), export_sample()); }),
              "cannot export '" + path(name).toStdString() + "': the name must end in .bmp, .png, .jpg or .jpeg");
  }
  EXPECT_TRUE(entries(folder.path()).isEmpty());
}

// Every show replaces the one file, in one step: a viewer still reading the
// previous picture reads it whole.
TEST(ViewerImagesTest, WritesEachPictureOverTheOnePngInAPrivateFolderRemovedAfterwards) {
  QString path;
  {
    ViewerImages images;
    path = images.write(export_sample());
    QFile reading(path);
    ASSERT_TRUE(reading.open(QIODevice::ReadOnly));
    const QByteArray first = contents(path);

    EXPECT_EQ(images.write(Document(ArtData(16, 16), color("#0000ff"))), path);
    EXPECT_EQ(entries(QFileInfo(path).path()), QStringList{"picture.png"});
    EXPECT_TRUE(private_folder(QFileInfo(path).path()));
    EXPECT_EQ(QImageReader(path).format(), "png");
    EXPECT_EQ(QImage(path).convertToFormat(QImage::Format_RGB32),
              picture_raster(Document(ArtData(16, 16), color("#0000ff"))));
    EXPECT_EQ(reading.readAll(), first) << "the earlier picture, as a viewer that opened it reads it";
  }
  EXPECT_FALSE(QFileInfo::exists(path));
  EXPECT_FALSE(QFileInfo::exists(QFileInfo(path).path()));
}

// The Japanese text of the reasons that only a hostile or huge file meets,
// which the editor's tests do not reach: what failed, the file (escaped like
// the English line) and the reason with its values.
TEST(FailureTextTest, TheJapaneseTextNamesWhatFailedTheFileAndTheReason) {
  struct Case {
    Failure failure;
    std::string english;
    std::string japanese;
  };
  const FoundValue big{FoundValue::Kind::integer, "9000"};
  const Case cases[] = {
      {Failure(Operation::load, "a.json", reason::BadSide{reason::BadSide::Side::height, big, 8192}),
       "cannot load 'a.json': height is the number 9000, expected a whole number from 1 to 8192",
       "データファイルを読み込めませんでした。\nファイル：a.json\n理由：高さが数値 9000 です。1 から 8192 "
       "までの整数が必要です。"},
      {Failure(Operation::load, "pipe\x1b[2J", reason::NotRegularFile{}),
       "cannot load 'pipe\\x1b[2J': it is not a regular file",
       "データファイルを読み込めませんでした。\nファイル：pipe\\x1b[2J\n理由：通常のファイルではありません。"},
      {Failure(Operation::export_image, "b.png", reason::NotEnoughMemory{8192, 8192}),
       "cannot export 'b.png': not enough memory for a 8192 × 8192 picture",
       "画像ファイルを書き出せませんでした。\nファイル：b.png\n理由：8192 × 8192 "
       "のドット絵に必要なメモリが足りません。"},
      {Failure(Operation::show, std::string(), reason::NoPrivateFolder{SystemError::from_number(EACCES)}),
       "cannot show the picture: no private temporary folder (Permission denied)",
       "ドット絵を表示できませんでした。\n理由：専用の一時フォルダーを作れませんでした。アクセスする権限がありません"
       "。"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.failure.what(), c.english);
    EXPECT_EQ(japanese_text(c.failure), c.japanese);
  }
}

// Names are printed with every control character escaped: C0, DEL and the
// C1 range (U+0080 to U+009F, which some terminals act on) to its last
// character; the characters after it stay as they are.
TEST(FailureTextTest, ANameShowsEveryControlCharacterEscapedAndNothingElse) {
  struct Case {
    std::string name;
    std::string shown;
  };
  const Case cases[] = {
      {"a\x1b[2Jb\x7f", "a\\x1b[2Jb\\x7f"},
      {"\xc2\x80", "\\u0080"},
      {"\xc2\x9b"
       "2J",
       "\\u009b2J"},
      {"\xc2\x9f"
       "x",
       "\\u009fx"},
      {"x\xc2\x9f", "x\\u009f"},
      // No-break space, the first character after the range.
      {"a\xc2\xa0"
       "b",
       "a\xc2\xa0"
       "b"},
      // A second byte in the range after another first byte: "ß", "П".
      {"\xc3\x9f\xd0\x9f", "\xc3\x9f\xd0\x9f"},
      {"\xe3\x81\x82.json", "\xe3\x81\x82.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    const Failure failure(Operation::load, c.name, reason::NotRegularFile{});
    EXPECT_EQ(failure.what(), "cannot load '" + c.shown + "': it is not a regular file");
    EXPECT_EQ(japanese_text(failure), "データファイルを読み込めませんでした。\nファイル：" + c.shown +
                                          "\n理由：通常のファイルではありません。");
  }
}

// Characters that reorder the text after them or show nothing at all are
// escaped in names, in both messages, like control characters: a name with a
// right-to-left override, "rlo\u202egnp.exe.json", would read
// "rlonosj.exe.png", and one with a zero-width space would pass for the name
// without it. The characters beside them keep their look.
TEST(FailureTextTest, BidirectionalControlsAndInvisibleCharactersInANameShowEscaped) {
  const auto utf8 = [](char32_t c) { return QStringView(QChar::fromUcs4(c)).toString().toStdString(); };
  const auto in_a_name = [](const std::string& middle) { return std::string("a").append(middle).append("b.json"); };
  const auto shown_in_both = [](const std::string& name, const std::string& shown) {
    const Failure failure(Operation::load, name, reason::NotRegularFile{});
    EXPECT_EQ(failure.what(), "cannot load '" + shown + "': it is not a regular file");
    EXPECT_EQ(japanese_text(failure),
              "データファイルを読み込めませんでした。\nファイル：" + shown + "\n理由：通常のファイルではありません。");
  };
  const char32_t escaped_characters[] = {
      // Bidirectional embeddings, overrides, isolates and marks.
      0x202a, 0x202b, 0x202c, 0x202d, 0x202e, 0x2066, 0x2067, 0x2068, 0x2069, 0x200e, 0x200f, 0x061c,
      // No width: spaces, joiners, the byte order mark, the soft hyphen,
      // invisible operators.
      0x200b, 0x200c, 0x200d, 0x2060, 0xfeff, 0x00ad, 0x180e, 0x2061, 0x2064,
      // Line and paragraph separators, which break the message's lines.
      0x2028, 0x2029};
  for (const char32_t c : escaped_characters) {
    char code[16];
    std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned>(c));
    SCOPED_TRACE(code);
    shown_in_both(in_a_name(utf8(c)), in_a_name(code));
    shown_in_both(utf8(c), code);
  }
  shown_in_both("rlo\u202egnp.exe.json", "rlo\\u202egnp.exe.json");
  // Their neighbours in the code tables, other spaces and marks, a variation
  // selector, Japanese, and characters of four bytes.
  const char32_t kept_characters[] = {0x00ac, 0x00ae, 0x061b, 0x180d, 0x200a, 0x2010, 0x2027,  0x202f, 0x205f,
                                      0x2070, 0x3000, 0x3099, 0xfe0f, 0xff01, 0xfefe, 0x1f600, 0x2000b};
  for (const char32_t c : kept_characters) {
    SCOPED_TRACE(static_cast<unsigned>(c));
    shown_in_both(in_a_name(utf8(c)), in_a_name(utf8(c)));
  }
  // A text found in a data file is quoted the same way.
  const Failure found(Operation::load, "a.json", reason::BadBackground{{FoundValue::Kind::text, "#12\u202e34\u200b"}});
  EXPECT_EQ(std::string(found.what()),
            "cannot load 'a.json': the background colour is the text \"#12\\u202e34\\u200b\", expected "
            "a colour text such as \"#1a2b3c\"");
  EXPECT_EQ(found.japanese_reason_text(),
            "背景色が文字列「#12\\u202e34\\u200b」です。「#1a2b3c」のような色の文字列が必要です。");
}

}  // namespace
}  // namespace tesselka

namespace tesselka {
namespace {

// Asks the work to stop at its `stop_at`-th report, and keeps what it was
// told then.
class StopAt final : public Progress {
 public:
  explicit StopAt(int stop_at) : stop_at_(stop_at) {}
  bool advance(std::uint64_t done, std::uint64_t total, ProgressUnit unit) override {
    if (++reports_ == stop_at_) {
      stopped_done = done;
      stopped_total = total;
      stopped_unit = unit;
    }
    return !stop_requested();
  }
  bool stop_requested() const override { return reports_ >= stop_at_; }
  int reports() const { return reports_; }

  std::uint64_t stopped_done = 0;
  std::uint64_t stopped_total = 0;
  ProgressUnit stopped_unit = ProgressUnit::bytes;

 private:
  int stop_at_;
  int reports_ = 0;
};

// Every long command, stopped part-way: it throws Stopped at once and leaves
// every file as it was.
TEST_F(FileTest, WorkStoppedPartWayChangesNoFile) {
  const Document picture(random_picture(1024, 1024, 5), color("#000000"));
  save_data_file(path("large.json"), picture);
  // The same picture with an escape in its first colour, read by the parser.
  QByteArray escaped = contents(path("large.json"));
  escaped.replace(escaped.indexOf("\"#"), 2, "\"\\u0023");
  write_file(path("spaced.json"), escaped);
  // The same laid out with other white space, read without the parser.
  QByteArray indented = contents(path("large.json"));
  indented.replace(", ", ",\n ");
  write_file(path("indented.json"), indented);
  for (const char* name : {"old.json", "old.bmp", "old.png", "old.jpg"}) write_file(path(name), "the old bytes");
  const QStringList before = entries(folder.path());
  ViewerImages viewer;
  struct Case {
    const char* what;
    std::function<void(Progress&)> run;
    ProgressUnit unit = ProgressUnit::rows;
    int stop_at = 10;
  };
  const Case cases[] = {
      {"load", [&](Progress& p) { load_data_file(path("large.json"), &p); }},
      {"load of other white space", [&](Progress& p) { load_data_file(path("indented.json"), &p); }},
      {"load by the parser, reading", [&](Progress& p) { load_data_file(path("spaced.json"), &p); },
       ProgressUnit::bytes},
      // The 11.5 MB file is read in 44 pieces; then its rows are checked.
      {"load by the parser, checking the rows", [&](Progress& p) { load_data_file(path("spaced.json"), &p); },
       ProgressUnit::rows, 50},
      {"save", [&](Progress& p) { save_data_file(path("old.json"), picture, &p); }},
      {"save as a new file", [&](Progress& p) { save_data_file(path("new.json"), picture, &p); }},
      {"bmp", [&](Progress& p) { export_image(path("old.bmp"), picture, &p); }},
      {"png", [&](Progress& p) { export_image(path("old.png"), picture, &p); }},
      {"jpg", [&](Progress& p) { export_image(path("old.jpg"), picture, &p); }},
      {"viewer", [&](Progress& p) { viewer.write(picture, &p); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StopAt progress(c.stop_at);
    EXPECT_THROW(c.run(progress), Stopped);
    EXPECT_EQ(progress.reports(), c.stop_at) << "the work went on after it was asked to stop";
    EXPECT_EQ(progress.stopped_unit, c.unit);
    EXPECT_GT(progress.stopped_done, 0U);
    EXPECT_LT(progress.stopped_done, progress.stopped_total);
    EXPECT_EQ(entries(folder.path()), before);
    for (const char* name : {"old.json", "old.bmp", "old.png", "old.jpg"}) {
      EXPECT_EQ(contents(path(name)), QByteArray("the old bytes")) << name;
    }
  }
}

// Asked to stop after the last piece was reported, while the file is
// synced: the old file stays, and no other file is left.
TEST_F(FileTest, WorkStoppedAfterItsLastPieceChangesNoFile) {
  const Document picture(random_picture(1024, 1024, 5), color("#000000"));
  for (const char* name : {"old.json", "old.bmp", "old.png", "old.jpg"}) write_file(path(name), "the old bytes");
  // Counts the work's reports; is asked to stop once `stop_after` of them
  // have been answered.
  struct StopAfter final : Progress {
    explicit StopAfter(int stop_after) : stop_after(stop_after) {}
    bool advance(std::uint64_t, std::uint64_t, ProgressUnit) override { return reports++ < stop_after; }
    bool stop_requested() const override { return reports >= stop_after; }
    int stop_after;
    int reports = 0;
  };
  struct Case {
    const char* what;
    const char* target;
    std::function<void(const QString&, Progress&)> run;
  };
  const auto save = [&](const QString& target, Progress& p) { save_data_file(target, picture, &p); };
  const auto export_to = [&](const QString& target, Progress& p) { export_image(target, picture, &p); };
  const Case cases[] = {
      {"save", "old.json", save},    {"save as a new file", "new.json", save},
      {"bmp", "old.bmp", export_to}, {"png", "old.png", export_to},
      {"jpg", "old.jpg", export_to},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The same work to the end, to another file, counts its reports.
    const QString counted = path("counted.") + QFileInfo(c.target).suffix();
    StopAfter to_the_end(std::numeric_limits<int>::max());
    c.run(counted, to_the_end);
    ASSERT_TRUE(QFile::remove(counted));
    const QStringList before = entries(folder.path());
    StopAfter progress(to_the_end.reports);
    EXPECT_THROW(c.run(path(c.target), progress), Stopped);
    EXPECT_EQ(progress.reports, to_the_end.reports);
    EXPECT_EQ(entries(folder.path()), before);
    for (const char* name : {"old.json", "old.bmp", "old.png", "old.jpg"}) {
      EXPECT_EQ(contents(path(name)), QByteArray("the old bytes")) << name;
    }
  }
}

// JPEG's encoder goes over the whole picture again once every row is made
// (its optimised tables, then its bytes): a stop asked for then ends it too.
TEST_F(FileTest, AJpegExportStoppedAfterItsRowsChangesNoFile) {
  const Document picture(random_picture(1024, 1024, 5), color("#000000"));
  write_file(path("old.jpg"), "the old bytes");
  const QStringList before = entries(folder.path());
  // Asks to stop at the first report that every row is made.
  struct StopOnceRowsAreMade final : Progress {
    bool advance(std::uint64_t done, std::uint64_t total, ProgressUnit unit) override {
      if (unit == ProgressUnit::rows && done == total) stop = true;
      return !stop;
    }
    bool stop_requested() const override { return stop; }
    bool stop = false;
  };
  StopOnceRowsAreMade progress;
  EXPECT_THROW(export_image(path("old.jpg"), picture, &progress), Stopped);
  EXPECT_TRUE(progress.stop) << "no report after the rows";
  EXPECT_EQ(entries(folder.path()), before);
  EXPECT_EQ(contents(path("old.jpg")), QByteArray("the old bytes"));
}

// Work told nothing stops: the progress sees its pieces to the end.
TEST_F(FileTest, ProgressReachesTheEnd) {
  const Document picture(random_picture(1024, 1024, 5), color("#000000"));
  // Keeps the last report.
  struct Last final : Progress {
    bool advance(std::uint64_t d, std::uint64_t t, ProgressUnit u) override {
      done = d;
      total = t;
      unit = u;
      return true;
    }
    bool stop_requested() const override { return false; }
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    ProgressUnit unit = ProgressUnit::bytes;
  };
  Last save;
  save_data_file(path("large.json"), picture, &save);
  EXPECT_EQ(save.unit, ProgressUnit::rows);
  EXPECT_GT(save.done, 1000U);
  EXPECT_EQ(save.total, 1024U);
  Last load;
  EXPECT_EQ(load_data_file(path("large.json"), &load), picture);
  EXPECT_EQ(load.unit, ProgressUnit::rows);
  EXPECT_EQ(load.done, 1024U);
  EXPECT_EQ(load.total, 1024U);
  for (const char* name : {"a.bmp", "a.png", "a.jpg"}) {
    Last rows;
    export_image(path(name), picture, &rows);
    EXPECT_EQ(rows.unit, ProgressUnit::rows) << name;
    EXPECT_GE(rows.done, 1023U) << name;
    EXPECT_EQ(rows.total, 1024U) << name;
  }
}

}  // namespace
}  // namespace tesselka

namespace tesselka {
namespace {

// What reading gave: the picture's text, or the message.
std::string outcome(const std::function<Document()>& read) {
  try {
    return "picture " + data_file_text(read());
  } catch (const Failure& failure) {
    return std::string("refused: ") + failure.what();
  }
}

// Loading from the disk reads the written form without the parser and
// gives anything else to the parser: either way the same picture, or the
// same message, as the parser gives for the same bytes.
TEST_F(FileTest, LoadingFromTheDiskAgreesWithTheParser) {
  const std::string written = data_file_text(Document(random_picture(3, 2, 9), color("#12aB9f")));
  ASSERT_EQ(written.substr(0, 8), "[3, 2, [");
  const std::string texts[] = {
      written,
      R"([1, 1, [[0]], "#000000"])",
      R"([2, 1, [["#ABCDEF", 0]], "#fFfFfF"])",
      written + " ",
      written + "\n",
      " " + written,
      R"([1,1, [[0]], "#000000"])",
      // Indented as a tool lays JSON out, and white space around every value.
      "[\n  2,\n  1,\n  [\n    [\n      \"#abcdef\",\n      0\n    ]\n  ],\n  \"#123456\"\n]\n",
      "\t[ 1 ,\r\n1,[ [ 0 ] ] , \"#000000\" ] \t",
      R"([1, 1, [[0 0]], "#000000"])",
      R"([1 1, [[0]], "#000000"])",
      "[1, 1, [[0]], \"#000000\"]\f",
      "[1, 1, [[0]], \"#000000\"]\v",
      R"([01, 1, [[0]], "#000000"])",
      R"([1, 1, [[00]], "#000000"])",
      R"([1, 1, [[-0]], "#000000"])",
      R"([1, 1, [[0.0]], "#000000"])",
      R"([1, 1, [["\u0023000000"]], "#000000"])",
      R"([1, 1, [["#00000g"]], "#000000"])",
      R"([1, 1, [["#0000000"]], "#000000"])",
      R"([1, 1, [[0, 0]], "#000000"])",
      R"([2, 1, [[0]], "#000000"])",
      R"([1, 2, [[0]], "#000000"])",
      R"([1, 1, [[0], [0]], "#000000"])",
      R"([1, 1, [[0]], "#000000", 0])",
      R"([1, 1, [[0]], "#000000"]])",
      R"([0, 1, [[]], "#000000"])",
      R"([8193, 1, [[0]], "#000000"])",
      R"([1, 1, [[0]], "#000000")",
      "[1, 1, [[0]], \"#000000\"]\x80",
      written.substr(0, written.size() / 2),
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    write_file(path("picture.json"), QByteArray::fromStdString(text));
    const std::string expected = outcome([&] { return read_data_file(path("picture.json").toStdString(), text); });
    EXPECT_EQ(outcome([&] { return load_data_file(path("picture.json")); }), expected);
  }
}

}  // namespace
}  // namespace tesselka
