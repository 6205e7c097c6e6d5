// What the program sets up before it creates its window; the window tests set up the same.
#pragma once

#include <memory>

class QApplication;
class QCoreApplication;

namespace mime64 {

// Makes the application object, which opens the desktop's display. Without one (neither
// DISPLAY nor WAYLAND_DISPLAY set, or none that can be reached) it prints one line saying that
// the program needs a graphical session and ends the process with exit status 1. In a Wayland
// session where Qt's Wayland plugin (package qt6-wayland) is missing and Qt is left to choose
// its platform (QT_QPA_PLATFORM unset), it says so in one line and opens the window through
// X11 (XWayland) where DISPLAY is set, or ends with status 1 where it is not. From then on,
// Qt's messages go to standard error as always, but for the font database's notes on fonts
// that cannot shape a script, of which binary content shown in the memo makes dozens.
std::unique_ptr<QApplication> MakeApplication(int& argc, char* argv[]);

// Qt's own texts in Russian (package qt6-translations-l10n; English when they are missing),
// for as long as the application object lives.
void InstallQtTranslations(QCoreApplication& application);

// Qt's own dialogs rather than the desktop's, speaking Russian (InstallQtTranslations) with
// Russian numbers and dates whatever the system's locale, the icon MAINICON as the
// application's window icon, and writes that fail rather than end the process
// (IgnoreWriteSignals).
void SetUpApplication(QApplication& application);

}  // namespace mime64
