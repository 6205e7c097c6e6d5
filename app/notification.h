// Notifications on the desktop.
#pragma once

#include <QString>

namespace mime64 {

// Shows `summary` and `body` in a notification of the program's, through the desktop's
// notification service (org.freedesktop.Notifications on the session bus). Waits for nothing:
// without a session bus or the service, nothing is shown.
void Notify(const QString& summary, const QString& body);

}  // namespace mime64
