#include "app/file_work.h"

#include <QApplication>
#include <QProgressDialog>

#include "app/error_box.h"

namespace mime64 {
namespace {

// How often the dialog is brought up to date and the window's events handled: often enough to
// look alive, seldom enough to cost the work nothing.
constexpr qint64 kUpdateMs = 50;
// The bar counts tenths of a percent.
constexpr int kBarSteps = 1000;
constexpr int kDialogWidth = 360;

}  // namespace

FileWork::FileWork(QWidget* parent, QString what) : parent_(parent), what_(std::move(what)) {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  started_.start();
}

FileWork::~FileWork() {
  dialog_.reset();
  QApplication::restoreOverrideCursor();
}

Progress FileWork::Callback() {
  return [this](Phase phase, int64_t done, int64_t total) { return Advance(phase, done, total); };
}

bool FileWork::Advance(Phase, int64_t done, int64_t total) {
  const qint64 now = started_.elapsed();
  if (now < kDialogDelayMs || now - shownAt_ < kUpdateMs) return true;
  shownAt_ = now;
  if (!dialog_) {
    dialog_ = std::make_unique<QProgressDialog>(what_, QStringLiteral("Отмена"), 0, kBarSteps,
                                                parent_);
    dialog_->setWindowTitle(ApplicationTitle());
    // Room for a file's name and a bar that reads at a glance.
    dialog_->setMinimumWidth(kDialogWidth);
    dialog_->setWindowModality(Qt::ApplicationModal);
    dialog_->setMinimumDuration(0);
    dialog_->setAutoReset(false);
    dialog_->setAutoClose(false);
    // The arrow again, with the sign of work: the dialog's button is there to be pressed.
    QApplication::changeOverrideCursor(Qt::BusyCursor);
    dialog_->show();
  }
  // A size of 0 (a pseudo-file) or one the file has outgrown tells no share: the bar just moves.
  if (total <= 0 || done > total) {
    dialog_->setMaximum(0);
  } else {
    dialog_->setMaximum(kBarSteps);
    dialog_->setValue(static_cast<int>(done * kBarSteps / total));
  }
  // The dialog's events, the press of its button among them.
  QApplication::processEvents();
  return !dialog_->wasCanceled();
}

}  // namespace mime64
