#include "app/error_box.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QTextDocument>
#include <QTextEdit>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>

#include "platform/exceptions.h"
#include "platform/stop_request.h"

namespace mime64 {
namespace {

// The width up to which a message box grows before it wraps its text, half the screen's at
// most: Qt's own rule, before it lets the box grow further.
constexpr int kWidestText = 500;

// The error box's text as Qt's label shows it, but for a long name, which wraps anywhere
// rather than run past the box's edge; selected and copied, and read by a screen reader, as it
// stands.
class WrappedText final : public QTextEdit {
 public:
  WrappedText(const QString& text, int widest) : widest_(widest) {
    setPlainText(text);
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::NoFocus);
    document()->setDocumentMargin(0);
    // A label's look: the window's background, as a box's label has it.
    viewport()->setAutoFillBackground(false);
    setAccessibleName(text);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }

  QSize sizeHint() const override {
    int natural = 0;
    for (const QString& line : toPlainText().split(u'\n')) {
      natural = std::max(natural, fontMetrics().horizontalAdvance(line) + 1);
    }
    const int width = std::min(natural, widest_);
    return {width, heightForWidth(width)};
  }
  QSize minimumSizeHint() const override { return sizeHint(); }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    std::unique_ptr<QTextDocument> laidOut(document()->clone());
    laidOut->setTextWidth(width);
    return static_cast<int>(std::ceil(laidOut->size().height()));
  }

 private:
  int widest_;
};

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
  box->setText(text);
  // Qt's label wraps a long name only once the box is as wide as the screen allows: it stays,
  // hidden, holding the box's text, and the text shows in its place.
  auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
  auto* grid = qobject_cast<QGridLayout*>(box->layout());
  if (label != nullptr && grid != nullptr) {
    int row = 0, column = 0, rows = 0, columns = 0;
    grid->getItemPosition(grid->indexOf(label), &row, &column, &rows, &columns);
    const QScreen* screen = parent != nullptr ? parent->screen() : QGuiApplication::primaryScreen();
    // The text, with the icon beside it and the margins, within half the screen.
    const int beside = box->sizeHint().width() - label->sizeHint().width();
    auto* shown = new WrappedText(
        text, std::min(screen->availableGeometry().width() / 2, kWidestText) - beside);
    shown->setFixedWidth(shown->sizeHint().width());
    label->hide();
    grid->addWidget(shown, row, column, rows, columns);
  }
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
  } catch (const Cancelled&) {
    return;  // the user's own choice: nothing to tell
  } catch (const std::exception& failure) {
    // mime64's own exceptions among them: their what() is their UTF-8 message.
    message = dynamic_cast<const std::bad_alloc*>(&failure) != nullptr
                  ? QString::fromLatin1(kOutOfMemoryMessage)
                  : QString::fromUtf8(failure.what());
    // Why, in one line, where a terminal shows it and the desktop's journal keeps it: the box
    // has no room for the system's reason and the full path.
    (void)std::fprintf(stderr, "%s: %s\n", qUtf8Printable(ApplicationTitle()),
                       FailureLine(failure).c_str());
  }
  if (MakeErrorBox(message, parent)->exec() == QMessageBox::Cancel) std::_Exit(EXIT_SUCCESS);
}

}  // namespace mime64
