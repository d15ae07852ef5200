#include <gtest/gtest.h>

#include <signal.h>

#include <cstring>
#include <string>

#include <QDir>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Qt would refuse to start on an unknown platform plugin named on the command
// line; the program hands Qt no options, so it starts all the same.
TEST(ProgramTest, IgnoresItsCommandLine) {
  QProcess program;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  program.setProcessEnvironment(environment);
  program.start(TESSELKA_PROGRAM, {"-platform", "no-such-platform", "-style", "no-such-style", "picture.json"});
  ASSERT_TRUE(program.waitForStarted(5000));
  EXPECT_FALSE(program.waitForFinished(1500)) << "the program ended: " << program.readAllStandardError().toStdString();
  program.kill();
  program.waitForFinished(5000);
}

// A quit signal ends the program the normal way: the private folder it made
// for the viewer's image goes with it.
class QuitSignalTest : public ::testing::TestWithParam<int> {};

TEST_P(QuitSignalTest, RemovesThePrivateFolder) {
  QTemporaryDir temporary;
  ASSERT_TRUE(temporary.isValid());
  QProcess program;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  environment.insert("TMPDIR", temporary.path());
  program.setProcessEnvironment(environment);
  program.setProcessChannelMode(QProcess::ForwardedChannels);
  program.start(TESSELKA_PROGRAM, {});
  ASSERT_TRUE(program.waitForStarted(5000));
  // The editor makes its folder once the signals are caught.
  const QDir folder(temporary.path());
  const auto entries = [&folder] { return folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot); };
  ASSERT_TRUE(QTest::qWaitFor([&] { return !entries().isEmpty(); }, 10000)) << "no private folder appeared";

  ASSERT_EQ(kill(static_cast<pid_t>(program.processId()), GetParam()), 0);
  ASSERT_TRUE(program.waitForFinished(10000));
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0);
  EXPECT_EQ(entries(), QStringList{});
}

INSTANTIATE_TEST_SUITE_P(Signals, QuitSignalTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

}  // namespace
