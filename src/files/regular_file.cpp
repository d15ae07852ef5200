#include "files/regular_file.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>

namespace tesselka {

namespace {

Reason irregular(mode_t mode) {
  if (S_ISDIR(mode)) return reason::IsFolder{};
  return reason::NotRegularFile{};
}

[[noreturn]] void refuse_system(const QString& path, Operation operation, int number) {
  throw Failure(operation, path, reason::System{SystemError::from_number(number)});
}

}  // namespace

RegularFile::RegularFile(const QString& path, Operation operation) : path_(path), operation_(operation) {
  const QByteArray name = QFile::encodeName(path);
  struct stat status {};
  // Looked at before it is opened: opening a device can act on it (a tape
  // rewinds, a terminal becomes the controlling one).
  if (::stat(name.constData(), &status) == 0 && !S_ISREG(status.st_mode)) {
    throw Failure(operation, path, irregular(status.st_mode));
  }
  // Without O_NONBLOCK, opening a pipe waits for a writer; the open file is
  // then looked at again, since the name may meanwhile name another file.
  descriptor_ = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (descriptor_ < 0) refuse_system(path, operation, errno);
  if (::fstat(descriptor_, &status) != 0) {
    const int number = errno;
    ::close(descriptor_);
    refuse_system(path, operation, number);
  }
  if (!S_ISREG(status.st_mode)) {
    ::close(descriptor_);
    throw Failure(operation, path, irregular(status.st_mode));
  }
  size_ = static_cast<std::uint64_t>(status.st_size);
}

RegularFile::~RegularFile() { ::close(descriptor_); }

std::size_t RegularFile::read(char* into, std::size_t bytes) {
  std::size_t done = 0;
  while (done < bytes) {
    const ssize_t got = ::read(descriptor_, into + done, bytes - done);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      refuse_system(path_, operation_, errno);
    }
    done += static_cast<std::size_t>(got);
  }
  return done;
}

void refuse_irregular_target(const QString& path, Operation operation) {
  struct stat status {};
  if (::stat(QFile::encodeName(path).constData(), &status) == 0) {
    if (!S_ISREG(status.st_mode)) throw Failure(operation, path, irregular(status.st_mode));
  } else if (errno == ELOOP) {
    refuse_system(path, operation, ELOOP);
  }
}

void RegularFile::rewind() {
  if (lseek(descriptor_, 0, SEEK_SET) != 0) refuse_system(path_, operation_, errno);
}

}  // namespace tesselka
