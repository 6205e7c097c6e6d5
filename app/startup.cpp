#include "app/startup.h"

#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "platform/signals.h"

// The resources are compiled into a static library, whose registration nothing would
// otherwise pull into the program.
static void RegisterResources() { Q_INIT_RESOURCE(resources); }

namespace mime64 {

void SetUpApplication(QApplication& application) {
  IgnoreWriteSignals();
  QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
  // Russian throughout, whatever the system's locale: the dialogs' sizes and dates, and the
  // progress dialog's numbers.
  QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
  // Lets Wayland desktops match the window to its desktop entry and icon.
  QGuiApplication::setDesktopFileName(QStringLiteral("io.github.mime64.Mime64"));
  auto* translator = new QTranslator(&application);
  if (translator->load(QStringLiteral("qtbase_ru"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QApplication::installTranslator(translator);
  }
  RegisterResources();
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/MAINICON")));
}

}  // namespace mime64
