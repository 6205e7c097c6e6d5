// The progress dialog of a command that lasts, and what it shows: the bar, how much of how much
// is done and the time left, measured from the progress the command tells.
#pragma once

#include <QProgressDialog>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

#include "commands/latest_progress.h"

class QCloseEvent;
class QFont;
class QFontMetrics;
class QMainWindow;

namespace mime64 {

// The bar's steps and the amounts, from what the command told as time went: the pace of the
// phase at work, measured once its first moments are over, foretells its end.
class ProgressMeter {
 public:
  // The bar counts tenths of a percent.
  static constexpr int kBarSteps = 1000;

  // Takes `told`, as it stood `nowMs` after the work started.
  void Take(const LatestProgress::Told& told, int64_t nowMs);

  // Whether the bar can show a share: a size of 0 (a pseudo-file) or one the file has outgrown
  // tells none, and the bar then just moves.
  bool KnowsShare() const { return told_.total > 0 && told_.done <= told_.total; }
  // The bar's steps, which never go back.
  int Bar() const { return bar_; }
  // The dialog's second line (see AmountLine).
  QString Amounts() const;

 private:
  LatestProgress::Told told_;
  int64_t nowMs_ = 0;
  int64_t phaseStartedAt_ = 0;
  // Where the phase's pace is measured from: what it had done once its first moments were over.
  int64_t paceFromMs_ = 0;
  int64_t paceFromDone_ = 0;
  int bar_ = 0;
  int barAtPhase_ = 0;  // where the bar stood as the phase began
};

// Not modal, so that "Выход" and closing the window stay at hand during work. "Отмена", Escape
// and closing the dialog call `cancel`, which takes the dialog away.
class ProgressDialog final : public QProgressDialog {
 public:
  // Its width, frame and all, at the default font size; a larger font widens it in proportion
  // (see WidthFor). The screen's width bounds it, and the file names in its text are elided to
  // fit.
  static constexpr int kWidth = 480;

  // The width, frame and all, for text in `font` with `margins` (the layout's and the frame's)
  // beside it: kWidth in proportion to the font's size, where that is above the default, and
  // never less than the widest line of amounts needs, so that the amounts are never cut.
  static int WidthFor(const QFont& font, int margins);

  // Over `window`, saying what is being done: `what` with its %1 (and %2) replaced by `names`,
  // one or two file names.
  ProgressDialog(QMainWindow* window, const QString& what, const QStringList& names,
                 std::function<void()> cancel);

  // Shows what `meter` measured; the first time, puts the dialog on the screen.
  void Show(const ProgressMeter& meter);

 protected:
  void reject() override;
  void closeEvent(QCloseEvent* event) override;

 private:
  std::function<void()> cancel_;
  QString firstLine_;  // `what` with the names as they fit
  bool placed_ = false;
};

// A span of time as the dialog shows what is left: "5 с", "2 мин 5 с", "1 ч 40 мин"; rounded up,
// so that it never says less than is left.
QString Duration(double ms);

// `what` with its %1 (and %2) replaced by `names`.
QString WithNames(const QString& what, const QStringList& names);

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
