// The notification that long work has ended, on a private D-Bus session bus with a stand-in for
// the desktop's notification service.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QMainWindow>
#include <QMenuBar>
#include <QProcess>
#include <QTest>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "app/running_command.h"
#include "commands/file_commands.h"
#include "platform/exceptions.h"
#include "platform/stop_request.h"
#include "tests/window_support.h"

namespace mime64 {
namespace {

using namespace Qt::Literals::StringLiterals;

// A D-Bus session bus of the test's own, for as long as it lives, made the session bus of the
// process. Made in a fresh copy of the program (InAFreshCopy), before the process first uses
// a session bus, and gone before the copy ends.
class PrivateBus {
 public:
  PrivateBus() {
    daemon_.start(u"dbus-daemon"_s, {u"--session"_s, u"--nofork"_s, u"--print-address=1"_s});
    EXPECT_TRUE(daemon_.waitForStarted()) << "dbus-daemon: " << daemon_.errorString().toStdString();
    EXPECT_TRUE(daemon_.waitForReadyRead(10000)) << "dbus-daemon tells no address";
    qputenv("DBUS_SESSION_BUS_ADDRESS", daemon_.readLine().trimmed());
  }
  ~PrivateBus() {
    daemon_.kill();
    daemon_.waitForFinished();
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

 private:
  QProcess daemon_;
};

// What the desktop's notification service is told: the arguments of each Notify.
class NotificationService final : public QDBusVirtualObject {
 public:
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.member() != u"Notify"_s) return false;
    told.push_back(message.arguments());
    connection.send(message.createReply(QVariant::fromValue(1U)));
    return true;
  }
  QString introspect(const QString&) const override { return {}; }

  std::vector<QVariantList> told;
};

// How the work ends, and where the user looks meanwhile.
struct EndCase {
  const char* name;
  enum { kWritten, kFailed, kCancelled } end;
  enum { kElsewhere, kMinimised, kAtTheWindow } look;
  std::optional<QString> body;  // none: no notification
};

const std::vector<EndCase> kEnds = {
    {"WrittenWhileElsewhere", EndCase::kWritten, EndCase::kElsewhere, u"Записано."_s},
    {"FailedWhileElsewhere", EndCase::kFailed, EndCase::kElsewhere,
     u"Не удалось: причина — в окне программы."_s},
    {"CancelledWhileElsewhere", EndCase::kCancelled, EndCase::kElsewhere,
     u"Отменено: прежний файл остался как был."_s},
    {"WrittenWhileMinimised", EndCase::kWritten, EndCase::kMinimised, u"Записано."_s},
    {"WrittenAtTheWindow", EndCase::kWritten, EndCase::kAtTheWindow, std::nullopt},
};

// Long work that showed its progress dialog and ends as `c` says, the user looking where it
// says.
void RunWork(const EndCase& c, QMainWindow& window, QWidget& elsewhere) {
  const auto look = [&] {
    if (c.look == EndCase::kMinimised) {
      window.showMinimized();
      return;
    }
    QWidget& active = c.look == EndCase::kElsewhere ? elsewhere : window;
    active.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&active)) << c.name;
  };
  window.showNormal();
  look();
  std::atomic<bool> done{false};
  bool ended = false;
  RunningCommand work(&window, u"Записываю %1"_s, {u"файл.bin"_s}, [] {});
  work.Run(
      [&](const Progress& progress) {
        progress(Phase::Working, 1, 2);
        while (!done && !StopRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        HeedStopRequest();
        if (c.end == EndCase::kFailed) throw EWriteError(kWriteErrorMessage);
      },
      [&](const std::exception_ptr& failure) {
        work.End(failure);
        ended = true;
      });
  QTest::qWait(RunningCommand::kDialogDelayMs + 100);
  EXPECT_NE(window.findChild<QProgressDialog*>(), nullptr);
  look();  // the dialog, once shown, may have taken the keyboard
  if (c.end == EndCase::kCancelled) {
    work.Cancel();
  } else {
    done = true;
  }
  EXPECT_TRUE(QTest::qWaitFor([&] { return ended; })) << c.name;
}

TEST(NotificationTest, TellsWhatEndedAndHowWhileTheUserLooksElsewhere) {
  InAFreshCopy({}, [] {
    const PrivateBus bus;
    QDBusConnection session = QDBusConnection::sessionBus();
    ASSERT_TRUE(session.isConnected());
    NotificationService service;
    ASSERT_TRUE(session.registerVirtualObject(u"/org/freedesktop/Notifications"_s, &service));
    ASSERT_TRUE(session.registerService(u"org.freedesktop.Notifications"_s));
    QMainWindow window;
    window.menuBar()->addMenu(u"Файл"_s);
    QWidget elsewhere;
    elsewhere.show();
    for (const EndCase& c : kEnds) {
      service.told.clear();
      RunWork(c, window, elsewhere);
      if (!c.body) {
        QTest::qWait(300);
        EXPECT_TRUE(service.told.empty()) << c.name;
        continue;
      }
      EXPECT_TRUE(QTest::qWaitFor([&] { return !service.told.empty(); }, 5000)) << c.name;
      if (service.told.empty()) continue;
      const QVariantList& told = service.told.front();
      ASSERT_EQ(told.size(), 8) << c.name;
      EXPECT_EQ(told[0].toString(), ExecutableName()) << c.name;
      EXPECT_EQ(told[3].toString(), u"Записываю файл.bin"_s) << c.name;
      EXPECT_EQ(told[4].toString(), *c.body) << c.name;
      EXPECT_EQ(service.told.size(), 1U) << c.name;
    }
  });
}

// Without the service, or without a bus at all, the work ends as always and nothing is shown.
TEST(NotificationTest, WithoutTheServiceNothingIsShownAndTheWorkEnds) {
  for (const bool withBus : {true, false}) {
    InAFreshCopy({{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}}, [withBus] {
      std::optional<PrivateBus> bus;
      if (withBus) bus.emplace();
      QMainWindow window;
      window.menuBar()->addMenu(u"Файл"_s);
      QWidget elsewhere;
      elsewhere.show();
      RunWork(kEnds.front(), window, elsewhere);
      EXPECT_TRUE(window.menuBar()->actions().front()->isEnabled());
    });
  }
}

}  // namespace
}  // namespace mime64
