// The window's side of a command's file work: the busy cursor while it runs and, once it has
// lasted about a second, a progress dialog whose "Отмена" stops it. Once the work is
// cancelled, the dialog says "Отменяю…" until the work has unwound.
//
// The dialog blocks no window, so that "Выход" and closing the window stay at hand during
// work; instead, the window's menus are disabled while the work runs, so no other command
// starts inside it.
#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <memory>

#include "commands/file_commands.h"

class QAction;
class QFontMetrics;
class QMainWindow;

namespace mime64 {

class ProgressDialog;

class FileWork {
 public:
  // Work that ends sooner than this shows no dialog, so short work looks as it always did.
  static constexpr int kDialogDelayMs = 1000;
  // The dialog's width, or the screen's less the window frame's where that is narrower: the
  // file names in its text are elided to fit.
  static constexpr int kDialogWidth = 480;

  // Puts up the busy cursor and disables the menus of `window`. The dialog's text says what is
  // being done: `what` with its %1 (and %2) replaced by `names`, one or two file names.
  FileWork(QMainWindow* window, QString what, QStringList names);
  // Takes the dialog down, the cursor back and enables the menus again. Where the work showed
  // the dialog and the window, still open, is not what the user looks at (another window is
  // active, or it is minimised), a notification says what ended and how: written, cancelled
  // or failed.
  ~FileWork();
  FileWork(const FileWork&) = delete;
  FileWork& operator=(const FileWork&) = delete;

  // Returns the callback to hand the command, which calls Advance.
  Progress Callback();
  // Shows the dialog when the time has come and brings it up to date, and returns false once
  // the work is cancelled: by "Отмена", Escape or closing the dialog, or by CancelRunning.
  bool Advance(Phase phase, int64_t done, int64_t total);

  // Cancels the work that runs, if any, at its next report of progress, as "Отмена" does.
  static void CancelRunning();

 private:
  void MakeDialog();
  void Cancel();

  static FileWork* running_;  // one work at a time: the menus that start one are disabled

  QMainWindow* window_;
  QString what_;
  QStringList names_;
  QList<QAction*> disabled_;
  QElapsedTimer started_;
  qint64 shownAt_ = 0;  // when the dialog was last brought up to date
  Phase phase_ = Phase::Working;
  qint64 phaseStartedAt_ = 0;
  // Where the phase's pace is measured from: its report once its first moments were over.
  qint64 paceFromMs_ = 0;
  int64_t paceFromDone_ = 0;
  int bar_ = 0;         // the bar's steps, which never go back
  int barAtPhase_ = 0;  // where the bar stood as the phase began
  bool cancelled_ = false;
  int exceptionsAtStart_;  // more at the end: the work ended by one, cancelled or failed
  QString firstLine_;      // `what` with the names as they fit
  std::unique_ptr<ProgressDialog> dialog_;
};

// `what` with its %1 (and %2) replaced by `names`, each elided in the middle where needed so
// that the whole line takes no more than `width` pixels of `metrics`; a short name leaves the
// room it does not need to a longer one.
QString NamesWithin(const QString& what, const QStringList& names, const QFontMetrics& metrics,
                    int width);

// The dialog's second line: how much of `total` is done, in Russian units ("1,2 ГБ из 3,0 ГБ";
// the amount alone when the total is unknown or outgrown), after "Записываю на диск: " while
// the output is flushed. Once the phase's pace has been measured for `paceMs` of at least a
// second, in which it did `paceDone` bytes, the time left at that pace follows
// (", осталось 5 с").
QString AmountLine(Phase phase, int64_t done, int64_t total, int64_t paceMs, int64_t paceDone);

// The bar's steps, of `steps`, for `done` of `total` in `phase` (a share is known): the input's
// share while working; the output's share of what was left of the bar at `fromSteps`, where it
// stood as the flush began, while flushing, so that the flush never takes the bar back.
int BarSteps(Phase phase, int64_t done, int64_t total, int fromSteps, int steps);

}  // namespace mime64
