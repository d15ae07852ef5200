#pragma once

#ifndef FUSE_USE_VERSION
#define FUSE_USE_VERSION 34
#endif

#include <string>
#include <thread>

#include <fuse_lowlevel.h>
#include <sys/mount.h>

#include <QFile>
#include <QString>
#include <QTemporaryDir>

namespace tesselka::testing {

// A temporary folder with a FUSE file system mounted on it while the object
// lives, served by a thread of this process: `operations` answer every
// request, with `user_data` as fuse_req_userdata(). Where the process cannot
// mount FUSE, is_valid() is false and nothing is mounted.
class FuseFolder {
 public:
  FuseFolder(const fuse_lowlevel_ops& operations, void* user_data, const char* name) {
    if (!folder_.isValid()) return;
    std::string program = name;
    char* arguments[] = {program.data(), nullptr};
    fuse_args args = FUSE_ARGS_INIT(1, arguments);
    session_ = fuse_session_new(&args, &operations, sizeof operations, user_data);
    // The session may have copied the arguments to add its own; it keeps
    // none of them.
    fuse_opt_free_args(&args);
    if (session_ == nullptr) return;
    if (fuse_session_mount(session_, QFile::encodeName(folder_.path()).constData()) != 0) {
      fuse_session_destroy(session_);
      session_ = nullptr;
      return;
    }
    loop_ = std::thread([this] { fuse_session_loop(session_); });
  }
  ~FuseFolder() {
    if (session_ == nullptr) return;
    // Detached, the file system goes once nothing uses it, which ends the loop.
    ::umount2(QFile::encodeName(folder_.path()).constData(), MNT_DETACH);
    loop_.join();
    fuse_session_unmount(session_);
    fuse_session_destroy(session_);
  }
  FuseFolder(const FuseFolder&) = delete;
  FuseFolder& operator=(const FuseFolder&) = delete;

  bool is_valid() const { return session_ != nullptr; }
  QString path() const { return folder_.path(); }
  QString file_path(const QString& name) const { return folder_.filePath(name); }

 private:
  QTemporaryDir folder_;
  fuse_session* session_ = nullptr;
  std::thread loop_;
};

}  // namespace tesselka::testing
