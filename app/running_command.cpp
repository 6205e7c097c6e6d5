/*
 * Keeps the window usable while a command's steps run one after another on a worker. The
 * constructor disables the menus and starts a timer; Run hands over a step, and the timer or the
 * worker's descriptor leads to Tend, which notices the step's end and calls its continuation. That
 * continuation either calls Run again or finishes with End, which drops the worker, so no step can
 * follow it. One override cursor stays set from the constructor to End, except while Ask puts its
 * question.
 */
#include "app/running_command.h"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSocketNotifier>
#include <utility>

#include "app/notification.h"
#include "platform/exceptions.h"
#include "platform/signals.h"
#include "platform/worker.h"

namespace mime64 {
namespace {

using namespace Qt::Literals::StringLiterals;

// How often the dialog is brought up to date and the work tended: often enough to look alive,
// within Worker::kTendEveryMs.
constexpr int kTickMs = 50;
static_assert(kTickMs <= Worker::kTendEveryMs);

}  // namespace

// Rethrows `failure` to learn its type. `names` must not be empty, as the cancelled text takes the
// last one. A `tookMs` of 61200 rounds up to 62 seconds and reads "1 мин 2 с".
Notice NoticeOfEnd(const CommandWords& words, const QStringList& names,
                   const std::exception_ptr& failure, int64_t tookMs) {
  const QString shown = names.join(u" → "_s);
  if (!failure) {
    return {words.done + u": "_s + shown,
            u"Готово за %1."_s.arg(Duration(static_cast<double>(tookMs)))};
  }
  try {
    std::rethrow_exception(failure);
  } catch (const Cancelled&) {
    return {words.cancelled + u": "_s + shown, u"Прежний %1 остался как был."_s.arg(names.back())};
  } catch (const std::exception& failed) {
    return {words.failed + u": "_s + shown, QString::fromUtf8(FailureLine(failed))};
  } catch (...) {
    return {words.failed + u": "_s + shown, QString()};
  }
}

RunningCommand::RunningCommand(QMainWindow* window, CommandWords words, QStringList names,
                               std::function<void()> onSignal)
    : window_(window),
      words_(std::move(words)),
      names_(std::move(names)),
      onSignal_(std::move(onSignal)),
      worker_(std::make_unique<Worker>()),
      wake_(std::make_unique<QSocketNotifier>(worker_->WakeDescriptor(), QSocketNotifier::Read)) {
  connect(wake_.get(), &QSocketNotifier::activated, this, &RunningCommand::Tend);
  tick_.setInterval(kTickMs);
  connect(&tick_, &QTimer::timeout, this, &RunningCommand::Tick);
  // For the whole command, so that a signal's grace is kept between steps too.
  tick_.start();
  dialogDelay_.setSingleShot(true);
  dialogDelay_.setInterval(kDialogDelayMs);
  connect(&dialogDelay_, &QTimer::timeout, this, &RunningCommand::ShowDialog);
  for (QAction* action : window_->menuBar()->actions()) {
    // Only what is enabled now is recorded, so End enables nothing that was disabled before the
    // command. An entry without a menu of its own stays usable.
    if (action->menu() == nullptr || !action->isEnabled()) continue;
    menus_.append(action);
    for (QAction* command : action->menu()->actions()) {
      if (command->isEnabled()) commands_.append(command);
    }
  }
  for (QAction* action : menus_ + commands_) action->setEnabled(false);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  commandStarted_.start();
}

RunningCommand::~RunningCommand() { TakeDialogAway(); }

void RunningCommand::Run(std::function<void(const Progress&)> step, Then then) {
  then_ = std::move(then);
  stepRuns_ = true;
  progress_ = std::make_unique<LatestProgress>();
  meter_ = ProgressMeter();
  started_.start();
  // The delay starts afresh with each step: two steps of 700 ms each show no dialog.
  if (!cancelled_) dialogDelay_.start();
  worker_->Start([step = std::move(step), keeper = progress_->Keeper()] { step(keeper); });
}

void RunningCommand::Cancel() {
  if (cancelled_) return;
  cancelled_ = true;
  worker_->Stop();
  dialogDelay_.stop();
  TakeDialogAway();
  // The menus alone: their commands wait for End, since the step may still be unwinding.
  for (QAction* menu : menus_) menu->setEnabled(true);
  ShowTheCursor();
}

void RunningCommand::Ask(const std::function<void()>& question) {
  if (cancelled_) return;
  QApplication::restoreOverrideCursor();
  question();
  QApplication::setOverrideCursor(Qt::WaitCursor);
  ShowTheCursor();
}

void RunningCommand::End(const std::exception_ptr& failure) {
  QApplication::restoreOverrideCursor();
  tick_.stop();
  // The notifier watches the worker's descriptor, so it goes first.
  wake_.reset();
  worker_.reset();
  for (QAction* action : menus_ + commands_) action->setEnabled(true);
  if (dialogShown_ && window_->isVisible() && lookingElsewhere_) {
    const Notice notice = NoticeOfEnd(words_, names_, failure, commandStarted_.elapsed());
    Notify(notice.heading, notice.body, window_);
  }
}

void RunningCommand::Tick() {
  if (stepRuns_) {
    // Fed before the dialog exists too, so that its first showing already has a measured pace.
    meter_.Take(progress_->Latest(), started_.elapsed());
    if (dialog_ != nullptr) dialog_->Show(meter_);
  }
  // Last, because the continuation that Tend calls may destroy this object.
  Tend();
}

void RunningCommand::Tend() {
  if (!worker_) return;
  // `signalled_` lets `onSignal_` run once, though later ticks still see the signal.
  if (EndingSignals::Received() != 0 && !std::exchange(signalled_, true)) onSignal_();
  // Between steps too, for a signal's grace.
  const bool ended = worker_->Tend();
  if (!ended || !stepRuns_) return;
  // Cleared before the continuation, which may call Run and set it again.
  stepRuns_ = false;
  dialogDelay_.stop();
  // Asked while the dialog is still up: once it is taken away, a user who was looking at it would
  // count as elsewhere.
  lookingElsewhere_ =
      window_->isMinimized() ||
      !(window_->isActiveWindow() || (dialog_ != nullptr && dialog_->isActiveWindow()));
  TakeDialogAway();
  ShowTheCursor();
  // `then` may start the next step, or end the command and this with it.
  const Then then = std::move(then_);
  // Called from a local copy, since Run overwrites `then_` and the object itself may be gone on
  // return; no member may be touched after this.
  then(worker_->TakeResult());
}

void RunningCommand::ShowDialog() {
  dialog_ = new ProgressDialog(window_, words_.doing, names_, [this] { Cancel(); });
  dialogShown_ = true;
  dialog_->Show(meter_);
  ShowTheCursor();
}

void RunningCommand::ShowTheCursor() const {
  // The arrow again, with the sign of work, where the window is there to be used: the dialog's
  // button, or "Выход" during the unwind.
  QApplication::changeOverrideCursor(dialog_ != nullptr || cancelled_ ? Qt::BusyCursor
                                                                      : Qt::WaitCursor);
}

void RunningCommand::TakeDialogAway() {
  if (dialog_ == nullptr) return;
  dialog_->hide();
  // Later: this may be the dialog's own cancel.
  dialog_->deleteLater();
  dialog_ = nullptr;
}

}  // namespace mime64
