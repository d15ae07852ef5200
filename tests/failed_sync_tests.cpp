// A file system that takes every write and fails only when a file is synced,
// as a network or quota-checked file system does when it finds no room for
// bytes it already took: a FUSE file system served by a thread of this
// process, holding its files in memory.

#define FUSE_USE_VERSION 34

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <fuse_lowlevel.h>
#include <sys/stat.h>

#include <QFile>

#include "files/data_file.hpp"
#include "files/failure.hpp"
#include "files/image_export.hpp"
#include "support/color.hpp"
#include "support/files.hpp"
#include "support/fuse_folder.hpp"
#include "support/random_picture.hpp"

namespace tesselka {
namespace {

using testing::color;
using testing::contents;
using testing::entries;
using testing::FuseFolder;
using testing::message_of;
using testing::random_picture;
using testing::write_file;

// A folder of regular files, in memory while the object lives, where every
// sync of a file fails with ENOSPC.
class FolderWhoseSyncFails {
 public:
  FolderWhoseSyncFails() = default;
  // Not copyable, because the FUSE callbacks hold the address of this object as their user data.
  FolderWhoseSyncFails(const FolderWhoseSyncFails&) = delete;
  FolderWhoseSyncFails& operator=(const FolderWhoseSyncFails&) = delete;

  bool is_valid() const { return folder_.is_valid(); }
  QString path() const { return folder_.path(); }
  QString file_path(const QString& name) const { return folder_.file_path(name); }
  int syncs() const { return syncs_; }

 private:
  // The handlers are static because libfuse takes plain C function pointers; each finds its object
  // again through self.
  static fuse_lowlevel_ops operations() {
    fuse_lowlevel_ops operations{};
    operations.lookup = lookup;
    operations.getattr = getattr;
    operations.setattr = setattr;
    operations.create = create;
    operations.open = open;
    operations.read = read;
    operations.write = write;
    operations.fsync = fsync;
    operations.unlink = unlink;
    operations.rename = rename;
    operations.readdir = readdir;
    return operations;
  }
  struct File {
    std::string name;
    std::string bytes;
    mode_t mode = 0644;
  };

  // Gives back the `this` that was handed to folder_ when it was made.
  static FolderWhoseSyncFails& self(fuse_req_t request) {
    return *static_cast<FolderWhoseSyncFails*>(fuse_req_userdata(request));
  }

  // Only the loop's thread touches the files.
  struct stat status(fuse_ino_t inode) const {
    struct stat status {};
    status.st_ino = inode;
    if (inode == FUSE_ROOT_ID) {
      status.st_mode = S_IFDIR | 0755;
      status.st_nlink = 2;
      return status;
    }
    // Throws for an unknown inode, so callers must have found or created the file first.
    const File& file = files_.at(inode);
    status.st_mode = S_IFREG | file.mode;
    status.st_nlink = 1;
    status.st_size = static_cast<off_t>(file.bytes.size());
    return status;
  }
  // Returns 0 when no file has the name. That cannot be mistaken for a file, since inode numbers
  // start just above FUSE_ROOT_ID.
  fuse_ino_t find(const char* name) const {
    const auto found =
        std::find_if(files_.begin(), files_.end(), [&](const auto& entry) { return entry.second.name == name; });
    return found == files_.end() ? 0 : found->first;
  }
  fuse_entry_param entry(fuse_ino_t inode) const {
    // The timeouts stay zero, so the kernel does not go on using a cached name or attributes after
    // a rename or a write.
    fuse_entry_param entry{};
    entry.ino = inode;
    entry.attr = status(inode);
    return entry;
  }
  // On failure this has already answered the request, so a caller that gets nullptr must return
  // without replying: a FUSE request takes exactly one reply.
  File* file(fuse_req_t request, fuse_ino_t inode) {
    const auto found = files_.find(inode);
    if (found != files_.end()) return &found->second;
    fuse_reply_err(request, inode == FUSE_ROOT_ID ? EISDIR : ENOENT);
    return nullptr;
  }

  static void lookup(fuse_req_t request, fuse_ino_t, const char* name) {
    FolderWhoseSyncFails& folder = self(request);
    const fuse_ino_t inode = folder.find(name);
    if (inode == 0) {
      fuse_reply_err(request, ENOENT);
      return;
    }
    const fuse_entry_param found = folder.entry(inode);
    fuse_reply_entry(request, &found);
  }
  static void getattr(fuse_req_t request, fuse_ino_t inode, fuse_file_info*) {
    FolderWhoseSyncFails& folder = self(request);
    // The root has no entry in files_, so it skips the check that would answer EISDIR; status
    // handles it separately.
    if (inode != FUSE_ROOT_ID && folder.file(request, inode) == nullptr) return;
    const struct stat status = folder.status(inode);
    fuse_reply_attr(request, &status, 0);
  }
  // Applies a change of mode or size and ignores other attributes, but still replies with the
  // resulting status.
  static void setattr(fuse_req_t request, fuse_ino_t inode, struct stat* attributes, int to_set, fuse_file_info*) {
    FolderWhoseSyncFails& folder = self(request);
    File* file = folder.file(request, inode);
    if (file == nullptr) return;
    // Keeps only the permission bits, as status adds the file type itself: 0100600 becomes 0600.
    if ((to_set & FUSE_SET_ATTR_MODE) != 0) file->mode = attributes->st_mode & 07777;
    // Shrinking cuts the tail off; growing fills the new part with zero bytes, as truncate does.
    if ((to_set & FUSE_SET_ATTR_SIZE) != 0) file->bytes.resize(static_cast<std::size_t>(attributes->st_size));
    const struct stat status = folder.status(inode);
    fuse_reply_attr(request, &status, 0);
  }
  static void create(fuse_req_t request, fuse_ino_t, const char* name, mode_t mode, fuse_file_info* info) {
    FolderWhoseSyncFails& folder = self(request);
    if (folder.find(name) != 0) {
      fuse_reply_err(request, EEXIST);
      return;
    }
    // Numbers only go up and are not reused after an unlink, so an old inode number cannot come to
    // mean a newer file.
    const fuse_ino_t inode = folder.next_inode_++;
    folder.files_[inode] = File{name, {}, mode & 07777};
    // Bypasses the page cache, so reads and writes of this open file come to the handlers below
    // instead of being served or held back by the kernel.
    info->direct_io = 1;
    const fuse_entry_param made = folder.entry(inode);
    fuse_reply_create(request, &made, info);
  }
  static void open(fuse_req_t request, fuse_ino_t inode, fuse_file_info* info) {
    File* file = self(request).file(request, inode);
    if (file == nullptr) return;
    // Empties the file here when the kernel passes the truncation along with the open rather than
    // as a separate setattr.
    if ((info->flags & O_TRUNC) != 0) file->bytes.clear();
    info->direct_io = 1;
    fuse_reply_open(request, info);
  }
  static void read(fuse_req_t request, fuse_ino_t inode, std::size_t size, off_t offset, fuse_file_info*) {
    File* file = self(request).file(request, inode);
    if (file == nullptr) return;
    // An offset past the end is pulled back to the end, which gives an empty reply, the sign of
    // end of file. With the 12 bytes of "the old file", offset 8 and size 4096, start is 8 and 4
    // bytes are sent.
    const auto start = std::min(static_cast<std::size_t>(offset), file->bytes.size());
    fuse_reply_buf(request, file->bytes.data() + start, std::min(size, file->bytes.size() - start));
  }
  static void write(fuse_req_t request, fuse_ino_t inode, const char* bytes, std::size_t size, off_t offset,
                    fuse_file_info*) {
    File* file = self(request).file(request, inode);
    if (file == nullptr) return;
    const auto start = static_cast<std::size_t>(offset);
    // Grows the file only when the write passes its end; a gap before the offset reads as zeros.
    // Writing 4 bytes at offset 10 of an empty file makes it 14 bytes long, the first 10 of them
    // zero. Overwriting inside the file leaves its length alone.
    if (file->bytes.size() < start + size) file->bytes.resize(start + size);
    std::memcpy(file->bytes.data() + start, bytes, size);
    fuse_reply_write(request, size);
  }
  static void fsync(fuse_req_t request, fuse_ino_t, int, fuse_file_info*) {
    // Counted before the reply, so the count has already risen when the writer sees its sync fail.
    ++self(request).syncs_;
    fuse_reply_err(request, ENOSPC);
  }
  static void unlink(fuse_req_t request, fuse_ino_t, const char* name) {
    FolderWhoseSyncFails& folder = self(request);
    const fuse_ino_t inode = folder.find(name);
    if (inode != 0) folder.files_.erase(inode);
    fuse_reply_err(request, inode == 0 ? ENOENT : 0);
  }
  // Moves a file to a new name by changing the name in its entry, so its inode number and bytes
  // stay the same.
  static void rename(fuse_req_t request, fuse_ino_t, const char* name, fuse_ino_t, const char* new_name, unsigned int) {
    FolderWhoseSyncFails& folder = self(request);
    const fuse_ino_t inode = folder.find(name);
    if (inode == 0) {
      fuse_reply_err(request, ENOENT);
      return;
    }
    // A file that already has the new name is dropped first, since find expects names to be
    // unique. Renaming a file to its own name must not erase it, hence the second condition.
    if (const fuse_ino_t replaced = folder.find(new_name); replaced != 0 && replaced != inode) {
      folder.files_.erase(replaced);
    }
    folder.files_[inode].name = new_name;
    fuse_reply_err(request, 0);
  }
  // Lists the folder in as many calls as the kernel needs. The offset is an index into names: 0
  // and 1 are the dot entries and the first file is at 2.
  static void readdir(fuse_req_t request, fuse_ino_t, std::size_t size, off_t offset, fuse_file_info*) {
    FolderWhoseSyncFails& folder = self(request);
    std::vector<std::pair<std::string, fuse_ino_t>> names{{".", FUSE_ROOT_ID}, {"..", FUSE_ROOT_ID}};
    for (const auto& [inode, file] : folder.files_) names.emplace_back(file.name, inode);
    std::vector<char> buffer(size);
    std::size_t used = 0;
    for (auto i = static_cast<std::size_t>(offset); i < names.size(); ++i) {
      struct stat status {};
      status.st_ino = names[i].second;
      status.st_mode = names[i].second == FUSE_ROOT_ID ? S_IFDIR : S_IFREG;
      // Stores i + 1 as the place to resume from: a listing that stopped after index 2 comes back
      // with offset 3.
      const std::size_t length = fuse_add_direntry(request, buffer.data() + used, size - used, names[i].first.c_str(),
                                                   &status, static_cast<off_t>(i + 1));
      // The returned length is what the entry needs, even if it did not fit and was not added.
      // Such an entry is left for the next call.
      if (length > size - used) break;
      used += length;
    }
    // Once the offset has reached the end of names, used is 0, and the empty reply ends the
    // listing.
    fuse_reply_buf(request, buffer.data(), used);
  }

  std::map<fuse_ino_t, File> files_;
  fuse_ino_t next_inode_ = FUSE_ROOT_ID + 1;
  // Atomic because the loop's thread raises it while the test's thread reads it.
  std::atomic<int> syncs_ = 0;
  // Last: it serves requests from the moment it is made until it goes.
  FuseFolder folder_{operations(), this, "tesselka-failed-sync"};
};

// Each writer, over an old file: the sync's failure is the write's failure.
// Qt's own sync before the old file is replaced does not count its result.
// A large file is synced part-way too, while it is written: the first sync
// that fails ends the write.
TEST(FailedSyncTest, AWriteWhoseSyncFailsKeepsTheOldFile) {
  const Document small;
  // About 46 MB of text.
  const Document large(random_picture(2048, 2048, 3), color("#000000"));
  // The save and export functions share one signature, so a single loop can run them all. The
  // pictures are held by reference, so both documents must outlive the table.
  const struct {
    const char* file;
    const char* verb;
    void (*write)(const QString& path, const Document& picture, Progress* progress);
    const Document& picture;
  } writers[] = {
      {"picture.json", "save", save_data_file, small}, {"picture.bmp", "export", export_image, small},
      {"picture.png", "export", export_image, small},  {"picture.jpg", "export", export_image, small},
      {"large.json", "save", save_data_file, large},
  };
  FolderWhoseSyncFails folder;
  if (!folder.is_valid()) GTEST_SKIP() << "this process cannot mount a FUSE file system";
  for (const auto& writer : writers) {
    SCOPED_TRACE(writer.file);
    const QString target = folder.file_path(QString::fromLatin1(writer.file));
    write_file(target, "the old file");
    // Taken with the old file in place. The folder is shared by all the writers and keeps the
    // files of earlier rounds, so the later check compares whole listings, which also shows up a
    // leftover temporary file.
    const QStringList before = entries(folder.path());
    // Read after the old file is written, so that syncs from the setup or from earlier writers do
    // not count.
    const int syncs_before = folder.syncs();

    const std::string message = message_of([&] { writer.write(target, writer.picture, nullptr); });

    EXPECT_EQ(message,
              "cannot " + std::string(writer.verb) + " '" + target.toStdString() + "': No space left on device");
    EXPECT_EQ(contents(target), "the old file");
    EXPECT_EQ(entries(folder.path()), before);
    // Shows that this writer did reach a sync, so the error came with at least one failed sync.
    EXPECT_GT(folder.syncs(), syncs_before);
  }
}

}  // namespace
}  // namespace tesselka
