#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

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

}  // namespace
