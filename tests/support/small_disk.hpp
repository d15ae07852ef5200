#pragma once

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <string>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>

#include <QFile>
#include <QString>
#include <QtGlobal>
#include <QTemporaryDir>

namespace tesselka::testing {

// A folder where writes fail for lack of space once `capacity` bytes are
// used, while the object lives.
//
// Where the process may mount (as root), the folder is a tmpfs of that size,
// and a write past it fails with ENOSPC as on a real full disk. Elsewhere the
// process's file-size limit (RLIMIT_FSIZE) is set to `capacity` with SIGXFSZ
// ignored, so a write past it fails with EFBIG instead of killing the
// process; that limit holds for every file the process writes, and the old
// limit is restored when the object goes. Never a device such as /dev/full:
// a save that replaces its target would replace the device node.
class SmallDisk {
 public:
  explicit SmallDisk(std::size_t capacity) {
    const std::string options = "size=" + std::to_string(capacity) + ",mode=0700";
    mounted_ = folder_.isValid() && ::mount("tesselka-small-disk", folder_.path().toLocal8Bit().constData(), "tmpfs",
                                            MS_NOSUID | MS_NODEV | MS_NOEXEC, options.c_str()) == 0;
    if (!mounted_) {
      old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
      getrlimit(RLIMIT_FSIZE, &old_limit_);
      rlimit limit = old_limit_;
      limit.rlim_cur = capacity;
      setrlimit(RLIMIT_FSIZE, &limit);
    }
  }
  ~SmallDisk() {
    if (mounted_) {
      ::umount2(folder_.path().toLocal8Bit().constData(), MNT_DETACH);
    } else {
      setrlimit(RLIMIT_FSIZE, &old_limit_);
      std::signal(SIGXFSZ, old_handler_);
    }
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  // Takes space so that a file of `bytes` bytes still fits and one byte more
  // does not: on the tmpfs a file named `filler` takes all but the whole pages
  // that `bytes` fill (so the last, partly used page is what a write of
  // `bytes` + 1 fails on), elsewhere the file-size limit becomes `bytes`.
  // Returns the name of the file it made, if any.
  QString leave_room(std::size_t bytes) {
    if (!mounted_) {
      rlimit limit = old_limit_;
      limit.rlim_cur = bytes;
      setrlimit(RLIMIT_FSIZE, &limit);
      return {};
    }
    struct statvfs space {};
    if (::statvfs(folder_.path().toLocal8Bit().constData(), &space) != 0) return {};
    const std::size_t page = space.f_bsize;
    const std::size_t free_pages = space.f_bavail;
    const std::size_t kept_pages = bytes / page;
    QFile filler(folder_.filePath(QStringLiteral("filler")));
    if (kept_pages < free_pages && filler.open(QIODevice::WriteOnly)) {
      filler.resize(0);
      const QByteArray chunk(static_cast<qsizetype>(page), 'f');
      for (std::size_t i = 0; i < free_pages - kept_pages; ++i) filler.write(chunk);
    }
    return QStringLiteral("filler");
  }

  bool is_valid() const { return folder_.isValid(); }
  QString path() const { return folder_.path(); }
  QString file_path(const QString& name) const { return folder_.filePath(name); }
  // How writes fail here, for test messages.
  std::string kind() const { return mounted_ ? "a full tmpfs" : "the file-size limit"; }
  // The system's English words for that failure, as the standard-error line
  // gives them whatever the language of Qt's own texts.
  std::string reason() const { return mounted_ ? "No space left on device" : "File too large"; }

 private:
  QTemporaryDir folder_;
  bool mounted_ = false;
  rlimit old_limit_{};
  void (*old_handler_)(int) = nullptr;
};

}  // namespace tesselka::testing
