#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include "support/files.hpp"

namespace {

// The program in an environment of its own: the offscreen platform and a
// temporary folder that only it uses, so a run leaves nothing in the real
// one whatever becomes of the program.
class ProgramTest : public ::testing::Test {
 protected:
  // `logging_rules`: which of Qt's own log lines the program writes.
  void start(const QStringList& arguments, const QString& logging_rules = {}) {
    ASSERT_TRUE(temporary.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("TMPDIR", temporary.path());
    if (!logging_rules.isEmpty()) environment.insert("QT_LOGGING_RULES", logging_rules);
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(TESSELKA_PROGRAM, arguments);
    ASSERT_TRUE(program.waitForStarted(5000));
  }
  // Whether the program has its handler for `signal` in place.
  bool catches(int signal) const {
    QFile status(QStringLiteral("/proc/%1/status").arg(program.processId()));
    if (!status.open(QIODevice::ReadOnly)) return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
      if (line.startsWith("SigCgt:")) return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1;
    }
    return false;
  }
  void TearDown() override {
    if (program.state() != QProcess::NotRunning) {
      program.kill();
      program.waitForFinished(5000);
    }
  }

  QTemporaryDir temporary;
  QProcess program;
};

// Qt would refuse to start on an unknown platform plugin named on the command
// line; the program hands Qt no options, so it starts all the same.
TEST_F(ProgramTest, IgnoresItsCommandLine) {
  start({"-platform", "no-such-platform", "-style", "no-such-style", "picture.json"});
  EXPECT_FALSE(program.waitForFinished(1500)) << "the program ended";
}

// The first quit signal asks the program to quit the normal way; a second
// one while that quit still waits ends the program at once. Here the quit
// waits on its standard error, a pipe that is full and that nobody reads (a
// paused terminal does the same): Qt writes a line there for each accessible
// interface it deletes as the window goes.
TEST_F(ProgramTest, ASecondQuitSignalEndsAQuitThatWaits) {
  ASSERT_TRUE(temporary.isValid());
  const QByteArray pipe_path = QFile::encodeName(temporary.filePath("standard error"));
  ASSERT_EQ(mkfifo(pipe_path.constData(), 0600), 0);
  // The program's end blocks when the pipe is full; ours do not.
  const int reader = open(pipe_path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  const int filler = open(pipe_path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  const int programs_end = open(pipe_path.constData(), O_WRONLY | O_CLOEXEC);
  const auto closing = qScopeGuard([&] {
    close(programs_end);
    close(filler);
    close(reader);
  });
  ASSERT_GE(reader, 0);
  ASSERT_GE(filler, 0);
  ASSERT_GE(programs_end, 0);
  program.setChildProcessModifier([programs_end] { dup2(programs_end, STDERR_FILENO); });
  start({}, "qt.accessibility.cache.debug=true");
  ASSERT_TRUE(QTest::qWaitFor([this] { return catches(SIGTERM); }, 10000)) << "the signal is never caught";

  // What the program writes as it starts is read, until it writes no more;
  // then the pipe is filled.
  char bytes[4096] = {};
  for (int quiet = 0; quiet < 5;) {
    QTest::qWait(100);
    bool more = false;
    while (read(reader, bytes, sizeof bytes) > 0) more = true;
    quiet = more ? 0 : quiet + 1;
  }
  ASSERT_EQ(program.state(), QProcess::Running);
  std::size_t written = 0;
  while (write(filler, bytes, sizeof bytes) > 0) written += sizeof bytes;
  while (write(filler, bytes, 1) > 0) ++written;
  ASSERT_EQ(errno, EAGAIN);
  ASSERT_GT(written, 0U);

  // A program that has ended has no id: kill(0, …) would signal this whole
  // process group, the test runner included.
  const auto pid = static_cast<pid_t>(program.processId());
  ASSERT_GT(pid, 0) << "the program ended";
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  EXPECT_TRUE(QTest::qWaitFor([this] { return !catches(SIGTERM); }, 10000))
      << "after the first signal the program still catches the next one";
  ASSERT_FALSE(program.waitForFinished(1000)) << "the quit did not wait on standard error";

  ASSERT_EQ(kill(pid, SIGTERM), 0);
  EXPECT_TRUE(program.waitForFinished(5000)) << "the second signal did not end the program";
  EXPECT_EQ(program.exitStatus(), QProcess::CrashExit);
}

// A quit signal ends the program the normal way, with status 0. Until the
// viewer is asked for, the program makes nothing in the temporary folder, so
// a run that ends any other way leaves nothing there either.
class QuitSignalTest : public ProgramTest, public ::testing::WithParamInterface<int> {};

TEST_P(QuitSignalTest, EndsTheProgramNormallyLeavingNothing) {
  start({});
  ASSERT_TRUE(QTest::qWaitFor([this] { return catches(GetParam()); }, 10000)) << "the signal is never caught";
  EXPECT_EQ(tesselka::testing::entries(temporary.path()), QStringList{});

  const auto pid = static_cast<pid_t>(program.processId());
  ASSERT_GT(pid, 0) << "the program ended";  // kill(0, …) would signal the test runner too
  ASSERT_EQ(kill(pid, GetParam()), 0);
  ASSERT_TRUE(program.waitForFinished(10000));
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0);
  EXPECT_EQ(tesselka::testing::entries(temporary.path()), QStringList{});
}

INSTANTIATE_TEST_SUITE_P(Signals, QuitSignalTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

}  // namespace
