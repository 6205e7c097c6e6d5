// The window's side of a command's file work: the busy cursor while it runs and, once it has
// lasted about a second, a modal progress dialog whose "Отмена" stops it.
#pragma once

#include <QElapsedTimer>
#include <QString>
#include <memory>

#include "commands/file_commands.h"

class QProgressDialog;
class QWidget;

namespace mime64 {

class FileWork {
 public:
  // Work that ends sooner than this shows no dialog, so short work looks as it always did.
  static constexpr int kDialogDelayMs = 1000;

  // Puts up the busy cursor; `what` is the dialog's text, saying what is being done.
  FileWork(QWidget* parent, QString what);
  // Takes the dialog down and the cursor back.
  ~FileWork();
  FileWork(const FileWork&) = delete;
  FileWork& operator=(const FileWork&) = delete;

  // The callback to hand the command: Advance.
  Progress Callback();
  // Shows the dialog when the time has come, moves its bar, and returns false once the user
  // has pressed "Отмена".
  bool Advance(Phase phase, int64_t done, int64_t total);

 private:

  QWidget* parent_;
  QString what_;
  QElapsedTimer started_;
  qint64 shownAt_ = 0;  // when the dialog was last brought up to date
  std::unique_ptr<QProgressDialog> dialog_;
};

}  // namespace mime64
