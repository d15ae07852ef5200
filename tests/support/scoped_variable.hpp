#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace tesselka::testing {

// Sets an environment variable for as long as this lives.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const QByteArray& value) : name_(name), old_(qgetenv(name)) { qputenv(name, value); }
  ~ScopedVariable() { qputenv(name_, old_); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  QByteArray old_;
};

}  // namespace tesselka::testing
