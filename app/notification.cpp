#include "app/notification.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStringList>
#include <QVariantMap>

#include "app/error_box.h"

namespace mime64 {

using namespace Qt::Literals::StringLiterals;

void Notify(const QString& summary, const QString& body) {
  // Where no session bus is named nor at its usual place, D-Bus would start one for the display
  // (autolaunch): a notification is not worth that.
  if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") &&
      !QFileInfo::exists(QDir(qEnvironmentVariable("XDG_RUNTIME_DIR")).filePath(u"bus"_s))) {
    return;
  }
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  QDBusMessage notify = QDBusMessage::createMethodCall(
      u"org.freedesktop.Notifications"_s, u"/org/freedesktop/Notifications"_s,
      u"org.freedesktop.Notifications"_s, u"Notify"_s);
  const QString entry = QGuiApplication::desktopFileName();
  // The application, no notification replaced, the icon, the texts, no actions, the desktop
  // entry, and the service's own timeout.
  notify << ApplicationTitle() << 0U << entry << summary << body << QStringList()
         << QVariantMap{{u"desktop-entry"_s, entry}} << -1;
  // Sent, not called: the answer, or the bus's error when there is no service, is not awaited.
  bus.send(notify);
}

}  // namespace mime64
