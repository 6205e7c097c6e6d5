#include "app/progress_dialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontInfo>
#include <QFontMetrics>
#include <QMainWindow>
#include <QProgressBar>
#include <QScreen>
#include <QStyle>
#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

#include "app/data_size.h"
#include "app/error_box.h"
#include "app/on_screen.h"

namespace mime64 {
namespace {

using namespace Qt::Literals::StringLiterals;

// What a phase does in its first moments tells nothing of its pace: the flush finds at once
// what is on the disk already.
constexpr int64_t kFirstMomentsMs = 50;
// A phase younger than this tells too little of its pace to foretell its end.
constexpr int64_t kEstimateAfterMs = 1000;

// The font size at which the dialog is kWidth wide: Qt's own default, where the desktop sets
// none.
constexpr double kDefaultPointSize = 9;

// The widest second line that the dialog shows in practice: the flush's, with amounts of four
// digits and the longest time left below an hour.
QString WidestAmountLine() {
  constexpr int64_t kTotal = (int64_t{1023} << 30) + (int64_t{9} << 30) / 10;
  constexpr int64_t kSecondsLeft = 59 * 60 + 59;
  return AmountLine(Phase::Flushing, kTotal - kSecondsLeft, kTotal, 1000, 1);
}

}  // namespace

QString Duration(double ms) {
  const auto seconds = static_cast<int64_t>(std::ceil(ms / 1000));
  if (seconds < 60) return u"%1 с"_s.arg(std::max<int64_t>(seconds, 1));
  if (seconds < 3600) return u"%1 мин %2 с"_s.arg(seconds / 60).arg(seconds % 60);
  return u"%1 ч %2 мин"_s.arg(seconds / 3600).arg(seconds % 3600 / 60);
}

int ProgressDialog::WidthFor(const QFont& font, int margins) {
  const double grown = std::max(1.0, QFontInfo(font).pointSizeF() / kDefaultPointSize);
  const int amounts = QFontMetrics(font).horizontalAdvance(WidestAmountLine()) + margins;
  return std::max(static_cast<int>(std::lround(kWidth * grown)), amounts);
}

void ProgressMeter::Take(const LatestProgress::Told& told, int64_t nowMs) {
  if (told.phase != told_.phase) {
    phaseStartedAt_ = nowMs;
    barAtPhase_ = bar_;
  }
  if (nowMs - phaseStartedAt_ < kFirstMomentsMs) {
    paceFromMs_ = nowMs;
    paceFromDone_ = told.done;
  }
  told_ = told;
  nowMs_ = nowMs;
  if (KnowsShare()) {
    bar_ = std::max(bar_, BarSteps(told.phase, told.done, told.total, barAtPhase_, kBarSteps));
  }
}

QString ProgressMeter::Amounts() const {
  return AmountLine(told_.phase, told_.done, told_.total, nowMs_ - paceFromMs_,
                    told_.done - paceFromDone_);
}

ProgressDialog::ProgressDialog(QMainWindow* window, const QString& what, const QStringList& names,
                               std::function<void()> cancel)
    : QProgressDialog(QString(), u"Отмена"_s, 0, ProgressMeter::kBarSteps, window),
      cancel_(std::move(cancel)) {
  setWindowModality(Qt::NonModal);
  setMinimumDuration(0);
  setAutoReset(false);
  setAutoClose(false);
  // Qt's own cancel hides the dialog.
  disconnect(this, SIGNAL(canceled()), this, SLOT(cancel()));
  connect(this, &QProgressDialog::canceled, this, [this] { cancel_(); });
  setWindowTitle(ApplicationTitle());
  // Frame and all, within the screen; the frame is taken to be the window's.
  const int frame = window->frameGeometry().width() - window->width();
  const int margins = style()->pixelMetric(QStyle::PM_LayoutLeftMargin, nullptr, this) +
                      style()->pixelMetric(QStyle::PM_LayoutRightMargin, nullptr, this);
  const int width =
      std::min(WidthFor(font(), margins + frame), window->screen()->availableGeometry().width()) -
      frame;
  firstLine_ = NamesWithin(what, names, fontMetrics(), width - margins);
  // A screen reader names the bar by what is being done, the names whole.
  if (auto* bar = findChild<QProgressBar*>()) bar->setAccessibleName(WithNames(what, names));
  setFixedWidth(width);
}

void ProgressDialog::Show(const ProgressMeter& meter) {
  if (meter.KnowsShare()) {
    setMaximum(ProgressMeter::kBarSteps);
    setValue(meter.Bar());
  } else {
    setMaximum(0);
  }
  setLabelText(firstLine_ + u'\n' + meter.Amounts());
  // setValue may have shown it already, as QProgressDialog does.
  if (std::exchange(placed_, true)) return;
  show();
  // Qt puts a dialog over the middle of its window, within the screen but for its frame's
  // rounding at some scales.
  move(MovedInto(frameGeometry(), screen()->availableGeometry()).topLeft());
}

void ProgressDialog::reject() { cancel_(); }

void ProgressDialog::closeEvent(QCloseEvent* event) {
  // Not through QDialog's, which rejects: the cancel takes the dialog away itself.
  event->ignore();
  cancel_();
}

QString WithNames(const QString& what, const QStringList& names) {
  // All at once, so that a "%2" inside the first name stays as it is.
  return names.size() == 1 ? what.arg(names[0]) : what.arg(names[0], names[1]);
}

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

}  // namespace mime64
