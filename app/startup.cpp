#include "app/startup.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QJsonArray>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QLocale>
#include <QPluginLoader>
#include <QStringList>
#include <QTranslator>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/signals.h"

// The resources are compiled into a static library, whose registration nothing would
// otherwise pull into the program.
static void RegisterResources() { Q_INIT_RESOURCE(resources); }

namespace mime64 {
namespace {

// Qt's own handler, to which the messages go on.
QtMessageHandler qtHandler = nullptr;

struct HeldMessage {
  QtMsgType type;
  QByteArray category;
  QString text;
};

// The messages of a display being opened: held back, so that when none can be opened the
// program's one line says why instead of Qt's lines on platform plugins.
std::vector<HeldMessage>* heldMessages = nullptr;
// The executable's name, which begins that line.
const char* programName = "";

void PassOn(QtMsgType type, const char* category, const QString& text) {
  qtHandler(type, QMessageLogContext(nullptr, 0, nullptr, category), text);
}

bool DisplaySet() {
  return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// Whether one of the folders where Qt looks for platform plugins holds the Wayland one. Only
// the plugins' metadata is read, as Qt's own search reads it; none is loaded.
bool WaylandPluginFound() {
  QStringList folders;
  if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM_PLUGIN_PATH")) {
    folders.append(qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH"));
  }
  for (const QString& folder : QCoreApplication::libraryPaths()) {
    folders.append(folder + QStringLiteral("/platforms"));
  }
  for (const QString& folder : folders) {
    const QDir dir(folder);
    for (const QString& file : dir.entryList(QDir::Files)) {
      const QJsonObject metaData = QPluginLoader(dir.filePath(file)).metaData();
      const QJsonArray keys = metaData.value(QStringLiteral("MetaData"))
                                  .toObject()
                                  .value(QStringLiteral("Keys"))
                                  .toArray();
      if (keys.contains(QStringLiteral("wayland"))) return true;
    }
  }
  return false;
}

// In a Wayland session without Qt's Wayland plugin, Qt would print its plugin errors and then
// try X11. The program says in one line what is missing, and opens its window through X11
// (XWayland) where there is one. A platform the user names is left to Qt.
void ChoosePlatform() {
  const bool wayland =
      !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || qgetenv("XDG_SESSION_TYPE") == "wayland";
  if (!wayland || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || WaylandPluginFound()) {
    return;
  }
  const char* missing = "нет модуля Qt для Wayland (пакет qt6-wayland)";
  if (qEnvironmentVariableIsEmpty("DISPLAY")) {
    (void)std::fprintf(stderr, "%s: %s, а X11 недоступен (DISPLAY не задан)\n", programName,
                       missing);
    std::exit(EXIT_FAILURE);
  }
  (void)std::fprintf(stderr, "%s: %s; окно откроется через X11 (XWayland)\n", programName, missing);
  qputenv("QT_QPA_PLATFORM", "xcb");
}

void HandleMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  // Qt notes every font it tries for a script that needs OpenType shaping and finds without
  // it; the memo shows such text anyway, in a font that has the characters or as boxes.
  if (text.startsWith(QLatin1String("  OpenType support missing for "))) return;
  if (heldMessages == nullptr) {
    qtHandler(type, context, text);
    return;
  }
  if (type != QtFatalMsg) {
    heldMessages->push_back({type, context.category, text});
    return;
  }
  // No display could be opened. Where one was named, Qt's lines tell what went wrong with it.
  if (DisplaySet()) {
    for (const HeldMessage& held : *heldMessages) PassOn(held.type, held.category, held.text);
    PassOn(QtCriticalMsg, context.category, text);
  }
  (void)std::fprintf(
      stderr, "%s: программе нужен графический сеанс (DISPLAY или WAYLAND_DISPLAY)\n", programName);
  (void)std::fflush(stderr);
  std::_Exit(EXIT_FAILURE);
}

}  // namespace

std::unique_ptr<QApplication> MakeApplication(int& argc, char* argv[]) {
  if (argc > 0) {
    const char* slash = std::strrchr(argv[0], '/');
    programName = slash != nullptr ? slash + 1 : argv[0];
  }
  ChoosePlatform();
  // On GNOME and the desktops like it Qt's GTK theme loads GTK, whose own bridge for screen
  // readers then takes the place of Qt's: a screen reader would find no widget of the window.
  // Nothing of GTK's is shown to one.
  qputenv("NO_AT_BRIDGE", "1");
  std::vector<HeldMessage> held;
  heldMessages = &held;
  qtHandler = qInstallMessageHandler(HandleMessage);
  auto application = std::make_unique<QApplication>(argc, argv);
  heldMessages = nullptr;
  for (const HeldMessage& message : held) PassOn(message.type, message.category, message.text);
  return application;
}

void InstallQtTranslations(QCoreApplication& application) {
  auto* translator = new QTranslator(&application);
  if (translator->load(QStringLiteral("qtbase_ru"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QCoreApplication::installTranslator(translator);
  }
}

void SetUpApplication(QApplication& application) {
  IgnoreWriteSignals();
  QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
  // Russian throughout, whatever the system's locale: the dialogs' sizes and dates, and the
  // progress dialog's numbers.
  QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
  // Lets Wayland desktops match the window to its desktop entry and icon.
  QGuiApplication::setDesktopFileName(QStringLiteral("io.github.mime64.Mime64"));
  InstallQtTranslations(application);
  RegisterResources();
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/MAINICON")));
}

}  // namespace mime64
