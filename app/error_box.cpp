#include "app/error_box.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <cstdlib>
#include <exception>
#include <new>

#include "commands/file_commands.h"
#include "platform/exceptions.h"

namespace mime64 {
namespace {

// The width up to which a message box grows before it wraps its text.
constexpr int kWidestBox = 500;

// `text` with a zero-width space after every character of each run without a break that takes
// more than `width` pixels of `metrics`: a long name in the box wraps anywhere rather than
// running past its edge, where the box would clip it.
QString WrappableAnywhere(const QString& text, const QFontMetrics& metrics, int width) {
  QString wrappable;
  QTextBoundaryFinder lines(QTextBoundaryFinder::Line, text);
  qsizetype start = 0;
  for (qsizetype end = lines.toNextBoundary(); end != -1; end = lines.toNextBoundary()) {
    const QString run = text.mid(start, end - start);
    if (metrics.horizontalAdvance(run) <= width) {
      wrappable += run;
    } else {
      QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, run);
      qsizetype from = 0;
      for (qsizetype to = characters.toNextBoundary(); to != -1; to = characters.toNextBoundary()) {
        wrappable += run.mid(from, to - from);
        wrappable += QChar(0x200B);
        from = to;
      }
    }
    start = end;
  }
  return wrappable;
}

}  // namespace

QString ApplicationTitle() { return QCoreApplication::applicationName(); }

std::unique_ptr<QMessageBox> MakeErrorBox(const QString& message, QWidget* parent) {
  QString text = message;
  if (!text.isEmpty() && !text.endsWith(u'.')) text += u'.';
  text += QStringLiteral(
      "\n\nPress OK to ignore and risk data corruption.\n"
      "Press Cancel to kill the program.");
  auto box = std::make_unique<QMessageBox>(QMessageBox::Critical, ApplicationTitle(), QString(),
                                           QMessageBox::Ok | QMessageBox::Cancel, parent);
  // The box grows with its text to half the screen's width at most (Qt's own rule) and wraps
  // it there; a run narrower than half of that always fits.
  const QScreen* screen = parent != nullptr ? parent->screen() : QGuiApplication::primaryScreen();
  const int width = std::min(screen->availableGeometry().width() / 2, kWidestBox) / 2;
  box->setText(WrappableAnywhere(text, box->fontMetrics(), width));
  box->button(QMessageBox::Ok)->setText(QStringLiteral("OK"));
  box->button(QMessageBox::Cancel)->setText(QStringLiteral("Cancel"));
  box->setDefaultButton(QMessageBox::Ok);
  // Only a deliberate Cancel ends the program: Escape or closing the box goes on.
  box->setEscapeButton(QMessageBox::Ok);
  return box;
}

void ShowingErrors(QWidget* parent, const std::function<void()>& command) {
  QString message;
  try {
    command();
    return;
  } catch (const ECancelled&) {
    return;  // the user's own choice: nothing to tell
  } catch (const std::bad_alloc&) {
    message = QString::fromLatin1(kOutOfMemoryMessage);
  } catch (const std::exception& failure) {
    // mime64's own exceptions among them: their what() is their UTF-8 message.
    message = QString::fromUtf8(failure.what());
  }
  if (MakeErrorBox(message, parent)->exec() == QMessageBox::Cancel) std::_Exit(EXIT_SUCCESS);
}

}  // namespace mime64
