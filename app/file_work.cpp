#include "app/file_work.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QMainWindow>
#include <QMenuBar>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <numeric>

#include "app/data_size.h"
#include "app/error_box.h"
#include "app/notification.h"
#include "app/on_screen.h"

namespace mime64 {
namespace {

using namespace Qt::Literals::StringLiterals;

// How often the dialog is brought up to date and the window's events handled: often enough to
// look alive, seldom enough to cost the work nothing.
constexpr qint64 kUpdateMs = 50;
// The bar counts tenths of a percent.
constexpr int kBarSteps = 1000;
// A phase younger than this tells too little of its pace to foretell its end.
constexpr int64_t kEstimateAfterMs = 1000;

// `what` with its %1 (and %2) replaced by `names`.
QString WithNames(const QString& what, const QStringList& names) {
  // All at once, so that a "%2" inside the first name stays as it is.
  return names.size() == 1 ? what.arg(names[0]) : what.arg(names[0], names[1]);
}

// "5 с", "2 мин 5 с", "1 ч 40 мин": rounded up, so that it never says less than is left.
QString Duration(double ms) {
  const auto seconds = static_cast<int64_t>(std::ceil(ms / 1000));
  if (seconds < 60) return u"%1 с"_s.arg(std::max<int64_t>(seconds, 1));
  if (seconds < 3600) return u"%1 мин %2 с"_s.arg(seconds / 60).arg(seconds % 60);
  return u"%1 ч %2 мин"_s.arg(seconds / 3600).arg(seconds % 3600 / 60);
}

}  // namespace

// The progress dialog, which stays up once cancelled, saying so, until the work has unwound.
// "Отмена", Escape and closing it call `cancel`; once cancelled, it closes as the program ends.
class ProgressDialog final : public QProgressDialog {
 public:
  ProgressDialog(QWidget* parent, std::function<void()> cancel)
      : QProgressDialog(QString(), u"Отмена"_s, 0, kBarSteps, parent), cancel_(std::move(cancel)) {
    setWindowModality(Qt::NonModal);
    setMinimumDuration(0);
    setAutoReset(false);
    setAutoClose(false);
    // Qt's own cancel hides the dialog.
    disconnect(this, SIGNAL(canceled()), this, SLOT(cancel()));
    connect(this, &QProgressDialog::canceled, this, [this] { cancel_(); });
  }

  // Says so under `firstLine` and takes the button away, at once: the work unwinds without
  // reporting progress.
  void ShowCancelling(const QString& firstLine) {
    cancelling_ = true;
    setLabelText(firstLine + u"\nОтменяю…"_s);
    if (auto* button = findChild<QPushButton*>()) button->setEnabled(false);
    repaint();
  }

 protected:
  void reject() override { cancel_(); }
  void closeEvent(QCloseEvent* event) override {
    // Not through QDialog's, which rejects, and here that does not close.
    if (cancelling_) {
      event->accept();
      return;
    }
    event->ignore();
    cancel_();
  }

 private:
  std::function<void()> cancel_;
  bool cancelling_ = false;
};

FileWork* FileWork::running_ = nullptr;

QString NamesWithin(const QString& what, const QStringList& names, const QFontMetrics& metrics,
                    int width) {
  int room = width - metrics.horizontalAdvance(WithNames(what, QStringList(names.size())));
  QList<qsizetype> order(names.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
    return metrics.horizontalAdvance(names[a]) < metrics.horizontalAdvance(names[b]);
  });
  QStringList fitted = names;
  for (qsizetype i = 0; i < order.size(); ++i) {
    QString& name = fitted[order[i]];
    name = metrics.elidedText(name, Qt::ElideMiddle, room / static_cast<int>(order.size() - i));
    room -= metrics.horizontalAdvance(name);
  }
  return WithNames(what, fitted);
}

QString AmountLine(Phase phase, int64_t done, int64_t total, int64_t paceMs, int64_t paceDone) {
  QString line = phase == Phase::Flushing ? u"Записываю на диск"_s : QString();
  if (done <= 0 && total <= 0) return line;
  if (!line.isEmpty()) line += u": "_s;
  line += DataSize(done);
  if (total <= 0 || done > total) return line;
  line += u" из "_s + DataSize(total);
  if (paceMs >= kEstimateAfterMs && paceDone > 0 && done < total) {
    const double left = static_cast<double>(paceMs) * static_cast<double>(total - done) /
                        static_cast<double>(paceDone);
    line += u", осталось "_s + Duration(left);
  }
  return line;
}

int BarSteps(Phase phase, int64_t done, int64_t total, int fromSteps, int steps) {
  if (phase == Phase::Working) return static_cast<int>(done * steps / total);
  return fromSteps + static_cast<int>(static_cast<double>(steps - fromSteps) *
                                      static_cast<double>(done) / static_cast<double>(total));
}

FileWork::FileWork(QMainWindow* window, QString what, QStringList names)
    : window_(window),
      what_(std::move(what)),
      names_(std::move(names)),
      exceptionsAtStart_(std::uncaught_exceptions()) {
  for (QAction* action : window_->menuBar()->actions()) {
    if (action->menu() != nullptr && action->isEnabled()) {
      action->setEnabled(false);
      disabled_.append(action);
    }
  }
  running_ = this;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  started_.start();
}

FileWork::~FileWork() {
  // A window that was closed says nothing: the program ends with it.
  if (dialog_ && window_->isVisible() &&
      (window_->isMinimized() || !(window_->isActiveWindow() || dialog_->isActiveWindow()))) {
    QString ended = u"Записано."_s;
    if (std::uncaught_exceptions() > exceptionsAtStart_) {
      ended = cancelled_ ? u"Отменено: прежний файл остался как был."_s
                         : u"Не удалось: причина — в окне программы."_s;
    }
    Notify(WithNames(what_, names_), ended);
  }
  dialog_.reset();
  QApplication::restoreOverrideCursor();
  running_ = nullptr;
  for (QAction* action : disabled_) action->setEnabled(true);
}

Progress FileWork::Callback() {
  return [this](Phase phase, int64_t done, int64_t total) { return Advance(phase, done, total); };
}

void FileWork::CancelRunning() {
  if (running_ != nullptr) running_->Cancel();
}

void FileWork::Cancel() {
  if (cancelled_) return;
  cancelled_ = true;
  if (dialog_) dialog_->ShowCancelling(firstLine_);
}

void FileWork::MakeDialog() {
  dialog_ = std::make_unique<ProgressDialog>(window_, [this] { Cancel(); });
  dialog_->setWindowTitle(ApplicationTitle());
  // Frame and all, within kDialogWidth and the screen; the frame is taken to be the window's.
  const int frame = window_->frameGeometry().width() - window_->width();
  const int width = std::min(kDialogWidth, window_->screen()->availableGeometry().width()) - frame;
  const QStyle* style = dialog_->style();
  const int margins = style->pixelMetric(QStyle::PM_LayoutLeftMargin, nullptr, dialog_.get()) +
                      style->pixelMetric(QStyle::PM_LayoutRightMargin, nullptr, dialog_.get());
  firstLine_ = NamesWithin(what_, names_, dialog_->fontMetrics(), width - margins);
  // A screen reader names the bar by what is being done, the names whole.
  if (auto* bar = dialog_->findChild<QProgressBar*>()) {
    bar->setAccessibleName(WithNames(what_, names_));
  }
  dialog_->setFixedWidth(width);
  // The arrow again, with the sign of work: the dialog's button is there to be pressed.
  QApplication::changeOverrideCursor(Qt::BusyCursor);
}

bool FileWork::Advance(Phase phase, int64_t done, int64_t total) {
  const qint64 now = started_.elapsed();
  if (phase != phase_) {
    phase_ = phase;
    phaseStartedAt_ = now;
    barAtPhase_ = bar_;
  }
  // What a phase does in its first moments tells nothing of its pace: the flush finds at once
  // what is on the disk already.
  if (now - phaseStartedAt_ < kUpdateMs) {
    paceFromMs_ = now;
    paceFromDone_ = done;
  }
  if (cancelled_) return false;
  if (now < kDialogDelayMs || now - shownAt_ < kUpdateMs) return true;
  shownAt_ = now;
  const bool first = !dialog_;
  if (first) MakeDialog();
  // A size of 0 (a pseudo-file) or one the file has outgrown tells no share: the bar just moves.
  if (total <= 0 || done > total) {
    dialog_->setMaximum(0);
  } else {
    bar_ = std::max(bar_, BarSteps(phase, done, total, barAtPhase_, kBarSteps));
    dialog_->setMaximum(kBarSteps);
    dialog_->setValue(bar_);
  }
  dialog_->setLabelText(firstLine_ + u'\n' +
                        AmountLine(phase, done, total, now - paceFromMs_, done - paceFromDone_));
  if (first) {
    dialog_->show();
    // Qt puts a dialog over the middle of its window, within the screen but for its frame's
    // rounding at some scales.
    const QRect frame = dialog_->frameGeometry();
    dialog_->move(MovedInto(frame, dialog_->screen()->availableGeometry()).topLeft());
  }
  // The window's events: "Отмена", "Выход", closing the window.
  QApplication::processEvents();
  return !cancelled_;
}

}  // namespace mime64
