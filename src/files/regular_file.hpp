#pragma once

#include <cstddef>
#include <cstdint>

#include <QString>

#include "files/failure.hpp"

namespace tesselka {

// A regular file open for reading. Nothing here can block: a pipe, a socket,
// a device or a folder is refused at once, before a byte is read.
class RegularFile {
 public:
  // Opens `path` for reading, following symbolic links. Throws
  // Failure(operation, path, …): IsFolder for a folder, NotRegularFile for
  // a pipe, a socket or a device, System with the system's reason when it
  // cannot be opened (no such file, no permission, a loop of links).
  RegularFile(const QString& path, Operation operation);
  ~RegularFile();
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;

  // The size in bytes when it was opened.
  std::uint64_t size() const { return size_; }

  // Reads up to `bytes` bytes into `into` and returns how many came: fewer
  // only at the end of the file. Throws Failure with the system's reason.
  std::size_t read(char* into, std::size_t bytes);
  // Goes back to the start, to read the file again. Throws Failure with the
  // system's reason.
  void rewind();

 private:
  QString path_;
  Operation operation_;
  int descriptor_ = -1;
  std::uint64_t size_ = 0;
};

// Refuses a target that exists but is not a regular file once links are
// followed, with the reason RegularFile gives, and a loop of links with the
// system's reason; a target that does not exist yet passes. Nothing is
// opened, so nothing can block. Throws Failure(operation, path, …).
void refuse_irregular_target(const QString& path, Operation operation);

}  // namespace tesselka
