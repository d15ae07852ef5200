#include <gtest/gtest.h>

#include <signal.h>

#include <cstring>
#include <string>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include "support/files.hpp"

namespace {

// The program in an environment of its own: the offscreen platform and a
// temporary folder that only it uses, so a run leaves nothing in the real
// one whatever becomes of the program.
class ProgramTest : public ::testing::Test {
 protected:
  void start(const QStringList& arguments) {
    ASSERT_TRUE(temporary.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("TMPDIR", temporary.path());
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

// A quit signal ends the program the normal way, with status 0. Until the
// viewer is asked for, the program makes nothing in the temporary folder, so
// a run that ends any other way leaves nothing there either.
class QuitSignalTest : public ProgramTest, public ::testing::WithParamInterface<int> {};

TEST_P(QuitSignalTest, EndsTheProgramNormallyLeavingNothing) {
  start({});
  ASSERT_TRUE(QTest::qWaitFor([this] { return catches(GetParam()); }, 10000)) << "the signal is never caught";
  EXPECT_EQ(tesselka::testing::entries(temporary.path()), QStringList{});

  ASSERT_EQ(kill(static_cast<pid_t>(program.processId()), GetParam()), 0);
  ASSERT_TRUE(program.waitForFinished(10000));
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0);
  EXPECT_EQ(tesselka::testing::entries(temporary.path()), QStringList{});
}

INSTANTIATE_TEST_SUITE_P(Signals, QuitSignalTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

}  // namespace
