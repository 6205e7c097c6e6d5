#include "app/command_line.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <cstdio>

namespace mime64 {
namespace {

using namespace Qt::Literals::StringLiterals;

void Print(std::FILE* stream, const QString& text) {
  std::fputs(text.toLocal8Bit().constData(), stream);
}

}  // namespace

std::optional<int> AnswerCommandLine(int argc, char* argv[]) {
  if (argc <= 1) return std::nullopt;  // the window's start pays for none of this
  QCoreApplication application(argc, argv);
  QCoreApplication::setApplicationVersion(QStringLiteral(MIME64_VERSION));
  // Qt's own words of the help and the errors ("Использование", "Неизвестный параметр").
  QTranslator translator;
  if (translator.load(u"qtbase_ru"_s, QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QCoreApplication::installTranslator(&translator);
  }

  QCommandLineParser parser;
  parser.setApplicationDescription(
      u"Кодирование MIME base64: кодирует файл в текст base64 и обратно, копирует файл\n"
      "через файловые потоки и записывает файл случайных байт.\n\n"
      "Программе нужен графический сеанс (DISPLAY или WAYLAND_DISPLAY). Свои файлы\n"
      "OutFile.bbb и TestFile.rnd она держит в папке, в которой её запустили."_s);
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
  if (parser.isSet(help)) {
    Print(stdout, parser.helpText());
  } else if (parser.isSet(version)) {
    Print(stdout, u"%1 %2\n"_s.arg(name, QCoreApplication::applicationVersion()));
  } else {
    return std::nullopt;  // no more than "--"
  }
  return 0;
}

}  // namespace mime64
