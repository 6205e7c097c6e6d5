// Notifications on the desktop.
#pragma once

#include <QString>

class QWidget;

namespace mime64 {

// Shows `summary` and `body` in a notification of the program's, through the desktop's
// notification service (org.freedesktop.Notifications on the session bus). Where the service
// offers actions, a click on the notification (its default action) brings `window` back:
// shown as it was before it was minimised, raised and activated, with the activation token
// the service hands over where the window system asks for one (Wayland). Waits for nothing:
// without a session bus or the service, nothing is shown.
void Notify(const QString& summary, const QString& body, QWidget* window);

}  // namespace mime64
