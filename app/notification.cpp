#include "app/notification.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>

#include "app/error_box.h"

namespace mime64 {
namespace {

using namespace Qt::Literals::StringLiterals;

const QString kService = u"org.freedesktop.Notifications"_s;
const QString kPath = u"/org/freedesktop/Notifications"_s;
const QString kInterface = u"org.freedesktop.Notifications"_s;

QDBusMessage Call(const QString& method) {
  return QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
}

}  // namespace

// One notification with a default action: what the service tells of it, from before the
// notification is sent until the service closes it or the window goes.
class NotificationClick final : public QObject {
  Q_OBJECT

 public:
  NotificationClick(QDBusConnection& bus, QWidget* window) : QObject(window), window_(window) {
    bus.connect(kService, kPath, kInterface, u"ActionInvoked"_s, this,
                SLOT(ActionInvoked(uint, QString)));
    bus.connect(kService, kPath, kInterface, u"ActivationToken"_s, this,
                SLOT(ActivationToken(uint, QString)));
    bus.connect(kService, kPath, kInterface, u"NotificationClosed"_s, this,
                SLOT(NotificationClosed(uint, uint)));
  }
  // The bus forgets the connections of a receiver that is destroyed.
  ~NotificationClick() override = default;
  NotificationClick(const NotificationClick&) = delete;
  NotificationClick& operator=(const NotificationClick&) = delete;

  // The service's id for it, once it has answered; until then nothing it tells is ours.
  void Identify(uint id) { id_ = id; }

 private slots:
  void ActionInvoked(uint id, const QString& action) {
    if (id != id_ || id_ == 0 || action != u"default"_s) return;
    if (window_->isMinimized()) window_->showNormal();
    window_->raise();
    window_->activateWindow();
  }
  // Sent before ActionInvoked, for the window system to let the window take the focus: Qt's
  // Wayland activation takes it from the environment.
  void ActivationToken(uint id, const QString& token) {
    if (id == id_ && id_ != 0 && !token.isEmpty()) qputenv("XDG_ACTIVATION_TOKEN", token.toUtf8());
  }
  void NotificationClosed(uint id, uint /*reason*/) {
    if (id == id_ && id_ != 0) deleteLater();
  }

 private:
  QWidget* window_;
  uint id_ = 0;
};

void Notify(const QString& summary, const QString& body, QWidget* window) {
  // Where no session bus is named nor at its usual place, D-Bus would start one for the display
  // (autolaunch): a notification is not worth that.
  if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") &&
      !QFileInfo::exists(QDir(qEnvironmentVariable("XDG_RUNTIME_DIR")).filePath(u"bus"_s))) {
    return;
  }
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  // Asked, not awaited: without the service the bus's error comes back, and nothing is shown.
  auto* capabilities =
      new QDBusPendingCallWatcher(bus.asyncCall(Call(u"GetCapabilities"_s)), window);
  QObject::connect(
      capabilities, &QDBusPendingCallWatcher::finished, window,
      [bus, summary, body, window](QDBusPendingCallWatcher* asked) {
        asked->deleteLater();
        const QDBusPendingReply<QStringList> offered = *asked;
        if (offered.isError()) return;
        const bool clickable = offered.value().contains(u"actions"_s);
        QDBusConnection session = bus;
        NotificationClick* click = clickable ? new NotificationClick(session, window) : nullptr;
        QDBusMessage notify = Call(u"Notify"_s);
        const QString entry = QGuiApplication::desktopFileName();
        // The application, no notification replaced, the icon, the texts, the default action
        // (its label is for a service that shows it as a button), the desktop entry, and the
        // service's own timeout.
        notify << ApplicationTitle() << 0U << entry << summary << body
               << (clickable ? QStringList{u"default"_s, u"Показать окно"_s} : QStringList())
               << QVariantMap{{u"desktop-entry"_s, entry}} << -1;
        if (click == nullptr) {
          bus.send(notify);
          return;
        }
        auto* sent = new QDBusPendingCallWatcher(bus.asyncCall(notify), click);
        QObject::connect(sent, &QDBusPendingCallWatcher::finished, click,
                         [click](QDBusPendingCallWatcher* answered) {
                           answered->deleteLater();
                           const QDBusPendingReply<uint> id = *answered;
                           if (id.isError()) {
                             click->deleteLater();
                           } else {
                             click->Identify(id.value());
                           }
                         });
      });
}

}  // namespace mime64

#include "notification.moc"
