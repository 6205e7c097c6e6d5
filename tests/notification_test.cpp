// The notification that long work has ended, on a private D-Bus session bus with a stand-in for
// the desktop's notification service.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVirtualObject>
#include <QMainWindow>
#include <QMenuBar>
#include <QProcess>
#include <QRegularExpression>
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

// A stand-in for the desktop's notification service: it offers `capabilities`, keeps the
// arguments of each Notify and answers it with the next id, from 1.
class NotificationService final : public QDBusVirtualObject {
 public:
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.member() == u"GetCapabilities"_s) {
      connection.send(message.createReply(capabilities));
      return true;
    }
    if (message.member() != u"Notify"_s) return false;
    told.push_back(message.arguments());
    connection.send(message.createReply(QVariant::fromValue(static_cast<uint>(told.size()))));
    return true;
  }
  QString introspect(const QString&) const override { return {}; }

  QStringList capabilities{u"actions"_s, u"body"_s};
  std::vector<QVariantList> told;
};

// The service on the session bus of a fresh copy (see PrivateBus), which it must outlive.
struct ServiceOnTheBus {
  ServiceOnTheBus() {
    QDBusConnection session = QDBusConnection::sessionBus();
    EXPECT_TRUE(session.isConnected());
    EXPECT_TRUE(session.registerVirtualObject(u"/org/freedesktop/Notifications"_s, &service));
    EXPECT_TRUE(session.registerService(u"org.freedesktop.Notifications"_s));
  }
  // Tells the program, as the service does, that the notification `id` was clicked, handing
  // over `token` first. A user clicks once the program has the service's answer to its Notify,
  // which comes back before the answer to a call sent after it: the click waits for that.
  static void Click(uint id, const QString& token) {
    const QString path = u"/org/freedesktop/Notifications"_s;
    const QString interface = u"org.freedesktop.Notifications"_s;
    QDBusConnection session = QDBusConnection::sessionBus();
    bool answered = false;
    QDBusPendingCallWatcher ping(session.asyncCall(
        QDBusMessage::createMethodCall(u"org.freedesktop.DBus"_s, u"/org/freedesktop/DBus"_s,
                                       u"org.freedesktop.DBus"_s, u"GetId"_s)));
    QObject::connect(&ping, &QDBusPendingCallWatcher::finished, [&] { answered = true; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return answered; }, 10000));
    session.send(QDBusMessage::createSignal(path, interface, u"ActivationToken"_s) << id << token);
    session.send(QDBusMessage::createSignal(path, interface, u"ActionInvoked"_s)
                 << id << u"default"_s);
  }

  NotificationService service;
};

const CommandWords kWords{u"Кодирую %1 в %2"_s, u"Закодировано"_s, u"Кодирование отменено"_s,
                          u"Не удалось закодировать"_s};
const QStringList kNames{u"big.bin"_s, u"OutFile.bbb"_s};

// How the work ends, and where the user looks meanwhile; what the notification then says, its
// body as a pattern.
struct EndCase {
  const char* name;
  enum { kWritten, kFailed, kFailedWithReason, kCancelled } end;
  enum { kElsewhere, kMinimised, kAtTheWindow } look;
  QString heading;  // empty: no notification
  QString body;
};

const std::vector<EndCase> kEnds = {
    {"WrittenWhileElsewhere", EndCase::kWritten, EndCase::kElsewhere,
     u"Закодировано: big.bin → OutFile.bbb"_s, u"^Готово за [0-9]+ с\\.$"_s},
    {"FailedWhileElsewhere", EndCase::kFailed, EndCase::kElsewhere,
     u"Не удалось закодировать: big.bin → OutFile.bbb"_s, u"^Stream write error$"_s},
    {"FailedWithTheSystemsReason", EndCase::kFailedWithReason, EndCase::kElsewhere,
     u"Не удалось закодировать: big.bin → OutFile.bbb"_s,
     u"^/home/u/OutFile\\.bbb: No space left on device$"_s},
    {"CancelledWhileElsewhere", EndCase::kCancelled, EndCase::kElsewhere,
     u"Кодирование отменено: big.bin → OutFile.bbb"_s,
     u"^Прежний OutFile\\.bbb остался как был\\.$"_s},
    {"WrittenWhileMinimised", EndCase::kWritten, EndCase::kMinimised,
     u"Закодировано: big.bin → OutFile.bbb"_s, u"^Готово за [0-9]+ с\\.$"_s},
    {"WrittenAtTheWindow", EndCase::kWritten, EndCase::kAtTheWindow, QString(), QString()},
};
const EndCase& kWrittenWhileMinimised = kEnds[4];

// Long work that showed its progress dialog and ends as `c` says, the user looking where it
// says.
// The window whose work ends, with its "Файл" menu, and another window the user may look at.
struct Windows {
  Windows() {
    window.menuBar()->addMenu(u"Файл"_s);
    elsewhere.show();
  }
  QMainWindow window;
  QWidget elsewhere;
};

void RunWork(const EndCase& c, Windows& windows) {
  QMainWindow& window = windows.window;
  QWidget& elsewhere = windows.elsewhere;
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
  RunningCommand work(&window, kWords, kNames, [] {});
  work.Run(
      [&](const Progress& progress) {
        progress(Phase::Working, 1, 2);
        while (!done && !StopRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        HeedStopRequest();
        if (c.end == EndCase::kFailed) throw EWriteError(kWriteErrorMessage);
        if (c.end == EndCase::kFailedWithReason) {
          throw EWriteError(kWriteErrorMessage, "/home/u/OutFile.bbb: No space left on device");
        }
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
    ServiceOnTheBus notifications;
    std::vector<QVariantList>& told = notifications.service.told;
    Windows windows;
    for (const EndCase& c : kEnds) {
      told.clear();
      RunWork(c, windows);
      if (c.heading.isEmpty()) {
        QTest::qWait(300);
        EXPECT_TRUE(told.empty()) << c.name;
        continue;
      }
      EXPECT_TRUE(QTest::qWaitFor([&] { return !told.empty(); }, 5000)) << c.name;
      if (told.empty()) continue;
      ASSERT_EQ(told.front().size(), 8) << c.name;
      EXPECT_EQ(told.front()[0].toString(), ExecutableName()) << c.name;
      EXPECT_EQ(told.front()[3].toString(), c.heading) << c.name;
      const QString body = told.front()[4].toString();
      EXPECT_TRUE(QRegularExpression(c.body).match(body).hasMatch())
          << c.name << ": " << body.toStdString();
      EXPECT_EQ(told.size(), 1U) << c.name;
    }
  });
}

// A click on the notification, where the service offers actions, brings the minimised window
// back and activates it, the service's token at hand for Wayland's activation; a service
// without actions is offered none.
TEST(NotificationTest, AClickBringsTheWindowBackWhereTheServiceOffersActions) {
  InAFreshCopy({}, [] {
    const PrivateBus bus;
    ServiceOnTheBus notifications;
    std::vector<QVariantList>& told = notifications.service.told;
    Windows windows;
    for (const bool actions : {true, false}) {
      notifications.service.capabilities =
          actions ? QStringList{u"actions"_s, u"body"_s} : QStringList{u"body"_s};
      told.clear();
      RunWork(kWrittenWhileMinimised, windows);
      ASSERT_TRUE(QTest::qWaitFor([&] { return !told.empty(); }, 5000)) << actions;
      ASSERT_EQ(told.front().size(), 8);
      EXPECT_EQ(told.front()[5].toStringList(),
                actions ? QStringList({u"default"_s, u"Показать окно"_s}) : QStringList())
          << actions;
      if (!actions) continue;
      EXPECT_TRUE(windows.window.isMinimized());
      ServiceOnTheBus::Click(1, u"token-1"_s);
      EXPECT_TRUE(QTest::qWaitFor([&] {
        return windows.window.isActiveWindow() && !windows.window.isMinimized();
      })) << "the click did not bring the window back";
      EXPECT_EQ(qgetenv("XDG_ACTIVATION_TOKEN"), "token-1");
    }
  });
}

// Without the service, or without a bus at all, the work ends as always and nothing is shown.
TEST(NotificationTest, WithoutTheServiceNothingIsShownAndTheWorkEnds) {
  for (const bool withBus : {true, false}) {
    InAFreshCopy({{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}}, [withBus] {
      std::optional<PrivateBus> bus;
      if (withBus) bus.emplace();
      Windows windows;
      RunWork(kEnds.front(), windows);
      EXPECT_TRUE(windows.window.menuBar()->actions().front()->isEnabled());
    });
  }
}

}  // namespace
}  // namespace mime64
