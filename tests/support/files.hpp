#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include "files/failure.hpp"

namespace tesselka::testing {

// The bytes of the file at `path`; a test failure when it cannot be read.
inline QByteArray contents(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    ADD_FAILURE() << "cannot read " << path.toStdString();
    return {};
  }
  return file.readAll();
}

// Writes `bytes` to the file at `path`, replacing it.
inline void write_file(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
  ASSERT_EQ(file.write(bytes), bytes.size()) << path.toStdString();
}

// Every entry of a folder by name, hidden ones included: what a failed write
// must not leave behind.
inline QStringList entries(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// The message of the Failure that `action` throws.
inline std::string message_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const Failure& failure) {
    return failure.what();
  }
  return "(nothing was thrown)";
}

// `text` is exactly one line, ending in a line break, that starts with `start`.
inline ::testing::AssertionResult one_line_starting(const std::string& text, const std::string& start) {
  if (text.rfind(start, 0) != 0 || text.find('\n') != text.size() - 1) {
    return ::testing::AssertionFailure() << "the text was \"" << text << "\", expected one line starting \"" << start
                                         << "\"";
  }
  return ::testing::AssertionSuccess();
}

// The folder is not the working folder, and only its owner may read, write or
// enter it.
inline ::testing::AssertionResult private_folder(const QString& path) {
  const QFileInfo folder(path);
  if (!folder.isDir()) return ::testing::AssertionFailure() << path.toStdString() << " is no folder";
  if (folder.absoluteFilePath() == QDir::current().absolutePath()) {
    return ::testing::AssertionFailure() << path.toStdString() << " is the working folder";
  }
  const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                          QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
  const QFileDevice::Permissions owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
  const QFileDevice::Permissions permissions = folder.permissions();
  if ((permissions & others) != QFileDevice::Permissions{} || !permissions.testFlags(owner)) {
    return ::testing::AssertionFailure() << path.toStdString() << " has permissions " << std::hex
                                         << permissions.toInt();
  }
  return ::testing::AssertionSuccess();
}

}  // namespace tesselka::testing
