#include "app/command_line.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/startup.h"
#include "commands/file_commands.h"

namespace mime64 {
namespace {

using namespace Qt::Literals::StringLiterals;

// Writes the text whole; false when it could not be written (a full disk, a closed pipe).
bool Print(std::FILE* stream, const QString& text) {
  // Output may sit in the stream's buffer, so a full disk can show only at fflush: both calls must
  // succeed.
  return std::fputs(text.toLocal8Bit().constData(), stream) >= 0 && std::fflush(stream) == 0;
}

}  // namespace

std::optional<int> AnswerCommandLine(int argc, char* argv[]) {
  if (argc <= 1) return std::nullopt;  // the window's start pays for none of this
  QCoreApplication application(argc, argv);
  QCoreApplication::setApplicationVersion(QStringLiteral(MIME64_VERSION));
  // Qt's own words of the help and the errors ("Использование", "Неизвестный параметр").
  InstallQtTranslations(application);

  QCommandLineParser parser;
  parser.setApplicationDescription(
      u"Кодирование MIME base64: кодирует файл в текст base64 и обратно, копирует файл\n"
      "через файловые потоки и записывает файл случайных байт.\n\n"
      "Программе нужен графический сеанс (DISPLAY или WAYLAND_DISPLAY). Свои файлы\n"
      "%1 и %2 она держит в папке, в которой её запустили."_s.arg(QLatin1String(kEncodedFileName),
                                                                  QLatin1String(kRandomFileName)));
  const QCommandLineOption help({u"h"_s, u"help"_s}, u"Показать эту справку и выйти."_s);
  const QCommandLineOption version({u"v"_s, u"version"_s}, u"Показать версию и выйти."_s);
  parser.addOption(help);
  parser.addOption(version);

  const QString name = QCoreApplication::applicationName();
  QString error;
  if (!parser.parse(QCoreApplication::arguments())) {
    error = parser.errorText();
  } else if (!parser.positionalArguments().isEmpty()) {
    error = u"Лишний аргумент «%1»."_s.arg(parser.positionalArguments().constFirst());
  }
  if (!error.isEmpty()) {
    Print(stderr, u"%1: %2 Справка: %1 --help\n"_s.arg(name, error));
    return 2;
  }
  QString answer;
  if (parser.isSet(help)) {
    answer = parser.helpText();
    // Only where the build was given an address: the project has none of its own yet.
    const QString bugs = QStringLiteral(MIME64_BUG_URL);
    if (!bugs.isEmpty()) answer += u"\nОб ошибках сообщайте по адресу <%1>.\n"_s.arg(bugs);
  } else if (parser.isSet(version)) {
    answer =
        u"%1 %2\n%3\n"
        "Лицензия MIT: <https://opensource.org/licenses/MIT>.\n"
        "Это свободная программа: её можно изменять и распространять.\n"
        "Она поставляется без каких-либо гарантий.\n"_s.arg(
            name, QCoreApplication::applicationVersion(), QStringLiteral(MIME64_COPYRIGHT));
  } else {
    return std::nullopt;  // no more than "--"
  }
  if (!Print(stdout, answer)) {
    const int cause = errno;
    Print(stderr, u"%1: не удалось записать в стандартный вывод: %2\n"_s.arg(
                      name, QString::fromLocal8Bit(std::strerror(cause))));
    return 1;
  }
  return 0;
}

}  // namespace mime64
