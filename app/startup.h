// What the program sets up before it creates its window; the window tests set up the same.
#pragma once

class QApplication;

namespace mime64 {

// Qt's own dialogs rather than the desktop's, speaking Russian through Qt's translations
// (package qt6-translations-l10n; English when they are missing) and Russian numbers and dates
// whatever the system's locale, the icon MAINICON as the application's window icon, and writes
// that fail rather than end the process (IgnoreWriteSignals).
void SetUpApplication(QApplication& application);

}  // namespace mime64
