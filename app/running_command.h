// The window's side of a command whose file work runs on a worker (see Worker), from its first
// step to its end.
//
// Until the end, the busy cursor; while a step runs, once it has lasted a second, the progress
// dialog, brought up to date every 50 ms from what the work tells. Until the end, the menus'
// commands are disabled ("Выход" stays), so that no other command starts. "Отмена", Escape or
// closing the dialog (Cancel) ask the work to stop and take the dialog away at once; the "Файл"
// menu comes back then, its commands once the work has unwound. The window's thread never waits on
// the work: it is told when a step ends, and when an ending signal came.
#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

#include "app/progress_dialog.h"
#include "commands/latest_progress.h"

class QAction;
class QMainWindow;
class QSocketNotifier;

namespace mime64 {

class Worker;

// What the window says of a command: while it runs, `doing` with its %1 (and %2) replaced by the
// command's file names; once it has ended, in a notification's heading, how it ended (`done`,
// `cancelled` or `failed`), then ": " and the names, an arrow between two.
struct CommandWords {
  QString doing;      // "Кодирую %1 в %2"
  QString done;       // "Закодировано"
  QString cancelled;  // "Кодирование отменено"
  QString failed;     // "Не удалось закодировать"
};

// A notification's texts.
struct Notice {
  QString heading;
  QString body;
};

// How a command that `words` and `names` say ended, as its notification tells it: the heading
// (see CommandWords), and in the body the detail: how long it took (`tookMs`), that the earlier
// output (the last name) stayed as it was, or the failure's line (see FailureLine), the system's
// reason with the full path where it told one.
Notice NoticeOfEnd(const CommandWords& words, const QStringList& names,
                   const std::exception_ptr& failure, int64_t tookMs);

class RunningCommand final : public QObject {
 public:
  // Work that ends sooner than this shows no dialog, so short work looks as it always did.
  static constexpr int kDialogDelayMs = 1000;

  // What the window is told of a step's end, on its own thread: what the step threw, or null.
  using Then = std::function<void(std::exception_ptr failure)>;

  // A command of `window`, which `words` and `names` say. The ending signals are taken for it
  // (see EndingSignals): when one comes, `onSignal` runs on the window's thread, and the
  // program ends once the work has unwound (see End).
  RunningCommand(QMainWindow* window, CommandWords words, QStringList names,
                 std::function<void()> onSignal);
  // The last step must have ended.
  ~RunningCommand() override;
  RunningCommand(const RunningCommand&) = delete;
  RunningCommand& operator=(const RunningCommand&) = delete;

  // Runs `step` on the worker, handing it the progress callback for its command, then `then`.
  // One step at a time; a step that follows a cancel runs all the same, to let its files go
  // there, and finds the work asked to stop.
  void Run(std::function<void(const Progress&)> step, Then then);
  // Asks the work to stop, as "Отмена" does.
  void Cancel();
  // Runs `question`, which waits for the user, between two steps: without the busy cursor, and
  // not once the work was asked to stop (the program may be ending).
  void Ask(const std::function<void()>& question);

  // Once the last step has ended: ends the work, whose ending signals the process then meets as
  // outside a command (one that came ends it now), and gives the commands back. Where the
  // dialog was shown and the window, still open, is not what the user looks at (another window
  // is active, or it is minimised), a notification says how it ended (see NoticeOfEnd), and a
  // click on it brings the window back.
  void End(const std::exception_ptr& failure);

 private:
  // Brings the dialog up to date and tends the work.
  void Tick();
  // Tends the work (see Worker::Tend); hands the step's end to the window.
  void Tend();
  void ShowDialog();
  void TakeDialogAway();
  void ShowTheCursor() const;

  QMainWindow* window_;
  CommandWords words_;
  QStringList names_;
  std::function<void()> onSignal_;
  bool signalled_ = false;
  std::unique_ptr<Worker> worker_;
  std::unique_ptr<QSocketNotifier> wake_;
  QList<QAction*> menus_;     // the menus disabled, "Файл"
  QList<QAction*> commands_;  // and their commands
  bool cancelled_ = false;
  QElapsedTimer commandStarted_;

  // The step that runs.
  bool stepRuns_ = false;
  Then then_;
  std::unique_ptr<LatestProgress> progress_;
  ProgressMeter meter_;
  QElapsedTimer started_;
  QTimer tick_;
  QTimer dialogDelay_;
  ProgressDialog* dialog_ = nullptr;  // the window's child while shown
  bool dialogShown_ = false;          // by any step
  bool lookingElsewhere_ = false;     // as the last step ended
};

}  // namespace mime64
