#include "app/error_box.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QMessageBox>
#include <cstdlib>
#include <exception>
#include <new>

#include "commands/file_commands.h"
#include "platform/exceptions.h"

namespace mime64 {

QString ApplicationTitle() { return QCoreApplication::applicationName(); }

std::unique_ptr<QMessageBox> MakeErrorBox(const QString& message, QWidget* parent) {
  QString text = message;
  if (!text.isEmpty() && !text.endsWith(u'.')) text += u'.';
  text += QStringLiteral(
      "\n\nPress OK to ignore and risk data corruption.\n"
      "Press Cancel to kill the program.");
  auto box = std::make_unique<QMessageBox>(QMessageBox::Critical, ApplicationTitle(), text,
                                           QMessageBox::Ok | QMessageBox::Cancel, parent);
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
