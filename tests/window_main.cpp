// The main of the window tests: Qt's offscreen platform and the application set up as the
// program sets it up.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <memory>

#include "app/startup.h"

int main(int argc, char* argv[]) {
  ::testing::InitGoogleTest(&argc, argv);
  // The error box's Cancel ends the process: its test runs in a fresh copy of this program.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Never a window on the desktop, whoever runs the tests; a case that sets screens of its own
  // (OnScreen) hands them to its process through the offscreen platform's options.
  if (!qgetenv("QT_QPA_PLATFORM").startsWith("offscreen")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Qt's dialogs write the folder they were last in to the user's QtProject.conf, which every
  // Qt program reads: the tests' dialogs write theirs to a folder of their own.
  const QTemporaryDir config;
  if (!config.isValid()) return 1;
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
  const std::unique_ptr<QApplication> application = mime64::MakeApplication(argc, argv);
  mime64::SetUpApplication(*application);
  return RUN_ALL_TESTS();
}
