// The main window on Qt's offscreen platform: its layout and menu, and each command driven
// through the real dialogs and message boxes, as a user would answer them (window_support.h).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QDir>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QTextEdit>
#include <QTextLayout>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/error_box.h"
#include "app/progress_dialog.h"
#include "app/running_command.h"
#include "app/startup.h"
#include "app/unmain.h"
#include "platform/exceptions.h"
#include "tests/window_support.h"

namespace mime64 {
namespace {

using namespace Qt::Literals::StringLiterals;

const QString kEncodeTitle = u"Выберите файл. Результат: OutFile.bbb"_s;
const QString kDecodeTitle = u"Декодируем OutFile.bbb Задайте имя результата"_s;
const QString kCopySourceTitle = u"Выберите файл для копирования"_s;
const QString kCopyDestinationTitle = u"Задайте имя для сохраняемого файла"_s;

class WindowTest : public WindowInItsFolder {
 protected:
  QStringList Files() const {
    return QDir(work_.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
  }

  // Runs the rest of the case, `checks`, in a fresh copy of this program whose one screen is
  // `screen` (see InAFreshCopy).
  void OnScreen(const Screen& screen, const std::function<void()>& checks) {
    QTemporaryFile config;
    InAFreshCopy(OnlyScreen(screen, config), [&] {
      checks();
      // No destructor runs after the process ends.
      work_.remove();
    });
  }
};

// --- the window --------------------------------------------------------------------------------

TEST_F(WindowTest, StartsWithItsCaptionPlaceAndAnEmptyEditableMemo) {
  TForm1& form = *form_;
  EXPECT_EQ(form.windowTitle(), u"  Кодирование MIME base64"_s);
  // What a screen reader says: the caption without its spaces, and what the memo holds.
  const auto spoken = [](QWidget* widget) {
    return QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name);
  };
  EXPECT_EQ(spoken(&form), u"Кодирование MIME base64"_s);
  EXPECT_EQ(spoken(form.Memo1), u"Текст скопированного файла"_s);
  // Its place: PlaceTest.
  EXPECT_EQ(form.centralWidget()->size(), QSize(400, 304));
  EXPECT_EQ(form.Memo1->geometry(), QRect(6, 8, 388, 288));
  EXPECT_EQ(form.menuBar(), form.MainMenu1);

  QPlainTextEdit& memo = *form.Memo1;
  EXPECT_TRUE(memo.toPlainText().isEmpty());
  EXPECT_FALSE(memo.isReadOnly());
  EXPECT_EQ(memo.lineWrapMode(), QPlainTextEdit::WidgetWidth);
  EXPECT_EQ(memo.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(memo.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  QTest::keyClicks(&memo, u"ab"_s);
  QTest::keyClick(&memo, Qt::Key_Return);
  QTest::keyClicks(&memo, u"c"_s);
  EXPECT_EQ(memo.toPlainText(), u"ab\nc"_s);
}

TEST_F(WindowTest, MenuBarHoldsFileMenuThenQuit) {
  TForm1& form = *form_;
  const QList<QAction*> bar = form.MainMenu1->actions();
  ASSERT_EQ(bar.size(), 2);
  EXPECT_EQ(bar[0], form.MenuItem1->menuAction());
  EXPECT_EQ(bar[1], form.Quit);
  EXPECT_EQ(form.Quit->menu(), nullptr);
  // "&" marks the Alt mnemonic, which Qt draws as an underline, not as a character.
  EXPECT_EQ(form.MenuItem1->title(), u"&Файл"_s);
  EXPECT_EQ(QKeySequence::mnemonic(form.MenuItem1->title()), QKeySequence(Qt::ALT | Qt::Key(u'Ф')));
  EXPECT_EQ(form.Quit->text(), u"Выход"_s);
  EXPECT_EQ(form.Quit->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));

  const QList<QAction*> items = form.MenuItem1->actions();
  ASSERT_EQ(items, (QList<QAction*>{form.randfile, form.CopyStream, form.b64_encode, form.decode}));
  EXPECT_EQ(items[0]->text(), u"Записать файл случайных байт"_s);
  EXPECT_EQ(items[1]->text(), u"Копируем, используя FileStream"_s);
  EXPECT_EQ(items[2]->text(), u"Кодирую (base64)"_s);
  EXPECT_EQ(items[3]->text(), u"Декодирую"_s);
}

// A key press of `key` with `modifiers` from the key at XKB key code `code`, where the memo has
// the keyboard, as Qt's keyboards on Linux send it.
void PressKeyAt(TForm1& form, quint32 code, Qt::Key key, const QString& text,
                Qt::KeyboardModifiers modifiers) {
  QKeyEvent press(QEvent::KeyPress, key, modifiers, code, 0, 0, text);
  QApplication::sendEvent(form.Memo1, &press);
  QKeyEvent release(QEvent::KeyRelease, key, modifiers, code, 0, 0, text);
  QApplication::sendEvent(form.Memo1, &release);
}

// The keys that open "Файл", in any keyboard layout.
struct MenuKeyCase {
  const char* name;
  std::function<void(TForm1&)> press;
  bool opens;
};

class MenuKeyTest : public WindowTest, public ::testing::WithParamInterface<MenuKeyCase> {};

TEST_P(MenuKeyTest, OpensTheFileMenuWithoutTyping) {
  TForm1& form = *form_;
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  form.Memo1->setFocus();
  GetParam().press(form);
  EXPECT_EQ(QTest::qWaitFor([&] { return form.MenuItem1->isVisible(); }, 500), GetParam().opens);
  form.MenuItem1->close();
  EXPECT_EQ(form.Memo1->toPlainText().isEmpty(), GetParam().opens);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, MenuKeyTest,
    ::testing::Values(
        MenuKeyCase{"AltEfInARussianLayout",
                    [](TForm1& form) {
                      QTest::sendKeyEvent(QTest::Click, &form, Qt::Key(u'Ф'), u"ф"_s,
                                          Qt::AltModifier);
                    },
                    true},
        MenuKeyCase{"F10", [](TForm1& form) { QTest::keyClick(&form, Qt::Key_F10); }, true},
        MenuKeyCase{"AltAInAUsLayout",
                    [](TForm1& form) { PressKeyAt(form, 38, Qt::Key_A, u"a"_s, Qt::AltModifier); },
                    true},
        // Another key with Alt, and the key that bears "Ф" without it, type as they always did.
        MenuKeyCase{"AltB",
                    [](TForm1& form) { PressKeyAt(form, 56, Qt::Key_B, u"b"_s, Qt::AltModifier); },
                    false},
        MenuKeyCase{"AWithoutAlt",
                    [](TForm1& form) { PressKeyAt(form, 38, Qt::Key_A, u"a"_s, Qt::NoModifier); },
                    false}),
    NameOfCase);

TEST_F(WindowTest, CtrlQQuits) {
  TForm1& form = *form_;
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  QSignalSpy quit(form.Quit, &QAction::triggered);
  QTest::keyClick(&form, Qt::Key_Q, Qt::ControlModifier);
  EXPECT_EQ(quit.count(), 1);
}

TEST_F(WindowTest, QuitEndsTheEventLoopAtOnce) {
  QTimer::singleShot(0, form_->Quit, &QAction::trigger);
  // A Quit that did nothing would leave the loop to this.
  QTimer fallback;
  fallback.setSingleShot(true);
  QObject::connect(&fallback, &QTimer::timeout, [] { QApplication::exit(1); });
  fallback.start(10000);
  RunAnswering([] { EXPECT_EQ(QApplication::exec(), 0); }, {});
  EXPECT_TRUE(Files().isEmpty());
}

// The window at its place, frame and all, or moved the least where its screen has no room for
// it there.
struct PlaceCase {
  const char* name;
  Screen screen;
  std::optional<int> x;  // none: flush with the screen's right edge
  std::optional<int> y;  // none: flush with its bottom
  bool cut;              // smaller than laid out: the screen holds no more
};

class PlaceTest : public WindowTest, public ::testing::WithParamInterface<PlaceCase> {};

TEST_P(PlaceTest, FitsTheScreenMovedTheLeast) {
  const PlaceCase& c = GetParam();
  OnScreen(c.screen, [&] {
    TForm1& form = *form_;
    const QRect room = form.screen()->availableGeometry();
    ASSERT_EQ(room.size(), c.screen.size / c.screen.scale);
    const QRect frame = form.frameGeometry();
    EXPECT_TRUE(room.contains(frame)) << frame;
    if (c.cut) {
      EXPECT_EQ(frame, room);
      return;
    }
    EXPECT_EQ(form.size(), QSize(400, 304 + form.MainMenu1->height()));
    EXPECT_EQ(frame.x(), c.x.value_or(room.width() - frame.width()));
    EXPECT_EQ(frame.y(), c.y.value_or(room.height() - frame.height()));
  });
}

INSTANTIATE_TEST_SUITE_P(
    Screens, PlaceTest,
    ::testing::Values(PlaceCase{"RoomAtScale1", {{1600, 900}, 1}, 614, 136, false},
                      PlaceCase{"RoomAtScale2", {{2560, 1440}, 2}, 614, 136, false},
                      PlaceCase{"NarrowAtScale1", {{800, 600}, 1}, std::nullopt, 136, false},
                      PlaceCase{"SmallAtScale2", {{1600, 900}, 2}, {}, {}, false},
                      PlaceCase{"SmallerThanTheWindow", {{1024, 600}, 3}, 0, 0, true}),
    NameOfCase);

class ResizeTest : public WindowTest, public ::testing::WithParamInterface<QSize> {};

TEST_P(ResizeTest, MemoFollowsEveryEdge) {
  TForm1& form = *form_;
  form.resize(GetParam());
  QApplication::sendPostedEvents();
  ASSERT_EQ(form.centralWidget()->width(), GetParam().width());
  ASSERT_EQ(form.centralWidget()->height(), GetParam().height() - form.MainMenu1->height());
  const QSize client = form.centralWidget()->size();
  EXPECT_EQ(form.Memo1->geometry(), QRect(6, 8, client.width() - 12, client.height() - 16));
}

INSTANTIATE_TEST_SUITE_P(Sizes, ResizeTest,
                         ::testing::Values(QSize(640, 480), QSize(300, 200), QSize(1200, 900)),
                         [](const auto& info) {
                           return std::to_string(info.param.width()) + "x" +
                                  std::to_string(info.param.height());
                         });

TEST_F(WindowTest, ApplicationIsSetUpWithQtDialogsInRussianAndItsIcon) {
  EXPECT_TRUE(QCoreApplication::testAttribute(Qt::AA_DontUseNativeDialogs));
  // Sizes, dates and numbers read in Russian whatever the system's locale.
  EXPECT_EQ(QLocale().language(), QLocale::Russian);
  EXPECT_TRUE(QApplication::windowIcon().availableSizes().contains(QSize(32, 32)));

  // One 32 x 32 image of 16 colours.
  const QByteArray ico = ReadBytes(u":/MAINICON"_s);
  ASSERT_GE(ico.size(), 6 + 16 + 40);
  EXPECT_EQ(ico.left(6), QByteArray("\0\0\1\0\1\0", 6));  // an icon file of one image
  EXPECT_EQ(static_cast<uint8_t>(ico[6]), 32);            // width
  EXPECT_EQ(static_cast<uint8_t>(ico[7]), 32);            // height
  EXPECT_EQ(static_cast<uint8_t>(ico[8]), 16);            // colours
  EXPECT_EQ(static_cast<uint8_t>(ico[6 + 16 + 14]), 4);   // bits a pixel

  // The dialogs: none until a command needs one, then both, Qt's own, speaking Russian,
  // resizable, starting in the working directory.
  TForm1& form = *form_;
  EXPECT_TRUE(form.findChildren<QFileDialog*>().isEmpty());
  const auto isSetUp = [&form, this](QFileDialog* dialog) {
    EXPECT_EQ(dialog->fileMode(), QFileDialog::AnyFile);
    EXPECT_EQ(QDir(dialog->directory()), QDir(work_.path()));
    EXPECT_TRUE(dialog->defaultSuffix().isEmpty());
    EXPECT_TRUE(dialog->isSizeGripEnabled());
    EXPECT_EQ(dialog->parent(), &form);
    QDialogButtonBox* buttons = Buttons(dialog);
    ASSERT_NE(buttons, nullptr);
    ASSERT_NE(buttons->button(QDialogButtonBox::Cancel), nullptr);
    EXPECT_EQ(buttons->button(QDialogButtonBox::Cancel)->text(), u"Отмена"_s);
  };
  Run(form.b64_encode, {InFileDialog(kEncodeTitle, [&](QFileDialog* dialog) {
        isSetUp(dialog);
        EXPECT_EQ(dialog, form.OD1);
        EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptOpen);
        EXPECT_EQ(dialog->nameFilters(),
                  (QStringList{u"Все файлы (*)"_s, u"Текстовые файлы (*.txt)"_s}));
        dialog->reject();
      })});
  EXPECT_NE(form.SD1, nullptr);
  Run(form.decode, {InFileDialog(kDecodeTitle, [&](QFileDialog* dialog) {
        isSetUp(dialog);
        EXPECT_EQ(dialog, form.SD1);
        EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
        EXPECT_TRUE(dialog->testOption(QFileDialog::DontConfirmOverwrite));
        dialog->reject();
      })});
}

// What the process writes to standard error while it lives.
class StandardErrorCapture {
 public:
  StandardErrorCapture() : saved_(::dup(STDERR_FILENO)) {
    EXPECT_TRUE(file_.open());
    std::fflush(stderr);
    ::dup2(file_.handle(), STDERR_FILENO);
  }
  ~StandardErrorCapture() { Restore(); }
  QString Text() {
    Restore();
    return QString::fromUtf8(ReadBytes(file_.fileName()));
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }

  QTemporaryFile file_;
  int saved_;
};

// Binary content shown in the memo holds characters of scripts that need OpenType shaping, and
// Qt notes on standard error each font it tries for them and finds without it: dozens of
// lines, which the program drops. Every other message goes out as always.
struct MessageCase {
  const char* name;
  QString message;
  bool shown;
};

class MessageTest : public ::testing::TestWithParam<MessageCase> {};

TEST_P(MessageTest, DropsOnlyTheNotesOnFonts) {
  StandardErrorCapture captured;
  qWarning("%s", qUtf8Printable(GetParam().message));
  EXPECT_EQ(captured.Text().contains(GetParam().message), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, MessageTest,
    ::testing::Values(MessageCase{"FontWithoutOpenType",
                                  u"  OpenType support missing for \"DejaVu Sans\", script 9"_s,
                                  false},
                      MessageCase{"AnyOther", u"QFile::remove: Empty or null file name"_s, true}),
    NameOfCase);

// --- the error box -----------------------------------------------------------------------------

TEST(ErrorBox, HasCriticalIconTheExecutableNameAndEnglishButtons) {
  QWidget parent;
  const std::unique_ptr<QMessageBox> box = MakeErrorBox(u"x"_s, &parent);
  EXPECT_EQ(box->icon(), QMessageBox::Critical);
  EXPECT_EQ(box->windowTitle(), ExecutableName());
  EXPECT_EQ(ApplicationTitle(), ExecutableName());
  EXPECT_EQ(box->parentWidget(), &parent);
  ASSERT_EQ(box->buttons().size(), 2);
  // The text names them, so Qt's Russian translations must not rename them.
  EXPECT_EQ(box->button(QMessageBox::Ok)->text(), u"OK"_s);
  EXPECT_EQ(box->button(QMessageBox::Cancel)->text(), u"Cancel"_s);
  EXPECT_EQ(static_cast<QAbstractButton*>(box->defaultButton()), box->button(QMessageBox::Ok));
}

// A name longer than the box is wide, without a place to break it at a word, wraps anywhere
// within the screen: no text is clipped.
struct LongErrorCase {
  const char* name;
  Screen screen;
  QString message;
};

class ErrorBoxWrapTest : public WindowTest, public ::testing::WithParamInterface<LongErrorCase> {};

TEST_P(ErrorBoxWrapTest, WrapsALongNameWithinTheScreen) {
  OnScreen(GetParam().screen, [this] {
    const QString text = GetParam().message + u"."_s + kErrorBoxClosing;
    const std::unique_ptr<QMessageBox> box = MakeErrorBox(GetParam().message, form_.get());
    box->show();
    QApplication::processEvents();
    EXPECT_EQ(box->text(), text);
    const QRect screen = box->screen()->availableGeometry();
    EXPECT_TRUE(screen.contains(box->frameGeometry())) << box->frameGeometry();
    QTextEdit* shown = nullptr;
    for (QTextEdit* edit : box->findChildren<QTextEdit*>()) {
      if (edit->isVisible()) shown = edit;
    }
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->toPlainText(), text);
    EXPECT_TRUE(shown->isReadOnly());
    // The text wrapped anywhere at its width takes no more than its height.
    QTextLayout layout(text, shown->font());
    layout.setText(QString(text).replace(u'\n', QChar(QChar::LineSeparator)));
    QTextOption wrapped;
    wrapped.setWrapMode(QTextOption::WrapAnywhere);
    layout.setTextOption(wrapped);
    layout.beginLayout();
    qreal height = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(shown->viewport()->width());
      height += line.height();
    }
    layout.endLayout();
    EXPECT_LE(height, shown->viewport()->height());
    EXPECT_TRUE(screen.contains(QRect(shown->mapToGlobal(QPoint(0, 0)), shown->size())));

    // Read and copied as it stands: by a screen reader, and from a selection.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(shown)->text(QAccessible::Name), text);
    shown->selectAll();
    QGuiApplication::clipboard()->clear();
    shown->copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), text);
  });
}

INSTANTIATE_TEST_SUITE_P(
    Names, ErrorBoxWrapTest,
    ::testing::Values(
        LongErrorCase{"LatinAtScale1",
                      {{1600, 900}, 1},
                      u"Unable to open file \"/home/user/"_s + QString(250, u'x') + u"\""_s},
        LongErrorCase{"LatinAtScale2",
                      {{1600, 900}, 2},
                      u"Unable to open file \"/home/user/"_s + QString(250, u'x') + u"\""_s},
        LongErrorCase{"CyrillicAtScale2",
                      {{1600, 900}, 2},
                      u"Unable to create file \"/home/user/"_s + QString(125, u'ж') + u"\""_s},
        LongErrorCase{"NarrowScreen",
                      {{420, 600}, 1},
                      u"Unable to open file \"/home/user/"_s + QString(250, u'x') + u"\""_s}),
    NameOfCase);

struct GuardCase {
  const char* name;
  std::function<void()> failure;
  QString line;
};

class GuardDeathTest : public ::testing::TestWithParam<GuardCase> {};

TEST_P(GuardDeathTest, ShowsWhatTheCommandRaisedAndGoesOnAfterOk) {
  EXPECT_EXIT(ShowErrorThenExit(GetParam().failure, ErrorBoxSays(GetParam().line)),
              ::testing::ExitedWithCode(kWentOn), "");
}

INSTANTIATE_TEST_SUITE_P(
    Failures, GuardDeathTest,
    ::testing::Values(
        GuardCase{"OwnException", [] { throw EFOpenError("Unable to open file \"ё\""); },
                  u"Unable to open file \"ё\"."_s},
        GuardCase{"BadAlloc", [] { throw std::bad_alloc(); }, u"Out of memory."_s},
        GuardCase{"StandardException", [] { throw std::runtime_error("broken"); }, u"broken."_s}),
    NameOfCase);

void ReadFails() { throw EReadError(kReadErrorMessage); }

TEST(GuardDeathTest, EscapeGoesOnLikeOk) {
  EXPECT_EXIT(
      ShowErrorThenExit(ReadFails, [](QWidget* box) { QTest::keyClick(box, Qt::Key_Escape); }),
      ::testing::ExitedWithCode(kWentOn), "");
}

TEST(GuardDeathTest, CancelEndsTheProcessAtOnceWithStatusZero) {
  EXPECT_EXIT(
      ShowErrorThenExit(ReadFails,
                        [](QWidget* box) {
                          qobject_cast<QMessageBox*>(box)->button(QMessageBox::Cancel)->click();
                        }),
      ::testing::ExitedWithCode(0), "");
}

TEST(Guard, ShowsNothingWhenTheCommandSucceeds) {
  bool ran = false;
  RunAnswering([&] { ShowingErrors(nullptr, [&] { ran = true; }); }, {});
  EXPECT_TRUE(ran);
}

// --- encode ------------------------------------------------------------------------------------

struct EncodeCase {
  const char* name;
  QByteArray input;
  QByteArray text;
};

class EncodeTest : public WindowTest, public ::testing::WithParamInterface<EncodeCase> {};

TEST_P(EncodeTest, WritesTheBase64TextOfTheTypedFileAndTouchesNothingElse) {
  WriteBytes(Path(u"input.txt"_s), GetParam().input);
  form_->Memo1->setPlainText(u"kept"_s);
  Run(form_->b64_encode, {Choose(kEncodeTitle, Path(u"input.txt"_s))});
  EXPECT_EQ(ReadBytes(Path(u"OutFile.bbb"_s)), GetParam().text);
  EXPECT_EQ(form_->Memo1->toPlainText(), u"kept"_s);
}

INSTANTIATE_TEST_SUITE_P(Inputs, EncodeTest,
                         ::testing::Values(EncodeCase{"Empty", "", ""},
                                           EncodeCase{"A", "A", "QQ=="},
                                           EncodeCase{"ABC", "ABC", "QUJD"}),
                         NameOfCase);

TEST_F(WindowTest, EncodeCancelledLeavesOutFileUntouched) {
  WriteBytes(Path(u"OutFile.bbb"_s), "earlier");
  Run(form_->b64_encode, {Cancel(kEncodeTitle)});
  EXPECT_EQ(ReadBytes(Path(u"OutFile.bbb"_s)), "earlier");
}

TEST_F(WindowTest, EncodeOfOutFileItselfFailsAndLeavesIt) {
  WriteBytes(Path(u"OutFile.bbb"_s), "QUJD");
  Run(form_->b64_encode, {Choose(kEncodeTitle, Path(u"OutFile.bbb"_s)),
                          ErrorBoxSays(u"Unable to create file \"OutFile.bbb\"."_s)});
  EXPECT_EQ(ReadBytes(Path(u"OutFile.bbb"_s)), "QUJD");
}

TEST_F(WindowTest, EncodeOfAMissingFileShowsTheErrorAndTheProgramGoesOn) {
  const QString missing = Path(u"missing"_s);
  Run(form_->b64_encode,
      {Choose(kEncodeTitle, missing), ErrorBoxSays(u"Unable to open file \"%1\"."_s.arg(missing))});
  EXPECT_TRUE(Files().isEmpty());
  // Still running, and working.
  EXPECT_TRUE(form_->isVisible());
  WriteBytes(Path(u"ABC"_s), "ABC");
  Run(form_->b64_encode, {Choose(kEncodeTitle, Path(u"ABC"_s))});
  EXPECT_EQ(ReadBytes(Path(u"OutFile.bbb"_s)), "QUJD");
}

// The file is there when the dialog shows it and gone when the command opens it.
TEST_F(WindowTest, EncodeOfAFileThatVanishedAfterTheDialogShowsTheError) {
  const QString vanishing = Path(u"vanishing"_s);
  WriteBytes(vanishing, "ABC");
  const ModalStep choose = Choose(kEncodeTitle, vanishing);
  const ModalStep removeThenChoose = [&](QWidget* dialog) {
    ASSERT_TRUE(QFile::remove(vanishing));
    choose(dialog);
  };
  Run(form_->b64_encode,
      {removeThenChoose, ErrorBoxSays(u"Unable to open file \"%1\"."_s.arg(vanishing))});
  EXPECT_TRUE(Files().isEmpty());
}

// --- the reason on standard error --------------------------------------------------------------

// A failure whose reason the system told: the error box keeps its text, and standard error gets
// one line with the reason and the full path, a fixed name's made absolute.
struct ReasonCase {
  const char* name;
  QAction* TForm1::*command;
  // Makes the files, in the working folder `folder`; returns what to choose in the dialog.
  std::function<QString(const QString& folder)> prepare;
  QString message;  // the error box's, "%1" standing for the folder
  QString path;     // the reason's, "%1" standing for the folder
  int error;
};

class ReasonTest : public WindowTest, public ::testing::WithParamInterface<ReasonCase> {};

TEST_P(ReasonTest, GoesToStandardErrorInOneLine) {
  const ReasonCase& c = GetParam();
  if (c.error == EACCES && ::geteuid() == 0) GTEST_SKIP() << "root passes every permission check";
  const QString chosen = c.prepare(work_.path());
  const QString title = c.command == &TForm1::b64_encode ? kEncodeTitle : kDecodeTitle;
  StandardErrorCapture captured;
  const auto inFolder = [&](QString text) { return text.replace(u"%1"_s, work_.path()); };
  Run(form_.get()->*c.command, {Choose(title, chosen), ErrorBoxSays(inFolder(c.message))});
  const QString line = ExecutableName() + u": "_s + inFolder(c.path) + u": "_s +
                       QString::fromLocal8Bit(std::strerror(c.error));
  const QString said = captured.Text();
  EXPECT_TRUE(said.split(u'\n').contains(line)) << said.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Failures, ReasonTest,
    ::testing::Values(ReasonCase{"MissingOutFile", &TForm1::decode,
                                 [](const QString& folder) { return folder + u"/out.bin"_s; },
                                 u"Unable to open file \"OutFile.bbb\"."_s, u"%1/OutFile.bbb"_s,
                                 ENOENT},
                      ReasonCase{"OutFileAsTheInput", &TForm1::b64_encode,
                                 [](const QString& folder) {
                                   WriteBytes(folder + u"/OutFile.bbb"_s, "QUJD");
                                   return folder + u"/OutFile.bbb"_s;
                                 },
                                 u"Unable to create file \"OutFile.bbb\"."_s, u"%1/OutFile.bbb"_s,
                                 EBUSY},
                      ReasonCase{"UnreadableInput", &TForm1::b64_encode,
                                 [](const QString& folder) {
                                   WriteBytes(folder + u"/secret"_s, "ABC");
                                   QFile::setPermissions(folder + u"/secret"_s, QFile::WriteOwner);
                                   return folder + u"/secret"_s;
                                 },
                                 u"Unable to open file \"%1/secret\"."_s, u"%1/secret"_s, EACCES},
                      ReasonCase{"FullDisk", &TForm1::decode,
                                 [](const QString& folder) {
                                   WriteBytes(folder + u"/OutFile.bbb"_s, QByteArray(1 << 20, 'A'));
                                   return u"/dev/full"_s;
                                 },
                                 u"Stream write error."_s, u"/dev/full"_s, ENOSPC}),
    NameOfCase);

// --- drag and drop -----------------------------------------------------------------------------

// Drags `urls` over `target`, a widget of the window, offering `offered`, as the window system
// delivers a drag: an enter, then a move every 10 ms as the hand goes on, for half a second at
// most, until the window takes one; then the drop, whatever the window said, to show that a
// refused drop starts nothing. Returns whether the window took the drag, as a copy.
bool DragAndDrop(QWidget* target, const QList<QUrl>& urls,
                 Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction) {
  QMimeData data;
  data.setUrls(urls);
  const QPoint at = target->rect().center();
  QDragEnterEvent enter(at, offered, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  bool taken = false;
  for (int moves = 0; !taken && moves < 50; ++moves) {
    QDragMoveEvent move(at, offered, &data, Qt::LeftButton, Qt::NoModifier);
    move.ignore();
    QApplication::sendEvent(target, &move);
    taken = move.isAccepted() && move.dropAction() == Qt::CopyAction;
    if (!taken) QTest::qWait(10);
  }
  QDropEvent drop(at, offered, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
  return taken && drop.isAccepted();
}

// A file URL of the exact bytes `path`.
QUrl FileUrl(const QByteArray& path) {
  return QUrl::fromEncoded("file://" + path.toPercentEncoding("/"));
}

struct DropCase {
  const char* name;
  // Makes the files in the folder `folder`, the input.bin that a drop encodes among them;
  // returns what is dragged.
  std::function<QList<QUrl>(const QByteArray& folder)> dragged;
  bool onTheMemo;  // else over the menu bar, where the window itself takes it
  Qt::DropActions offered;
  bool encoded;
};

class DropTest : public WindowTest, public ::testing::WithParamInterface<DropCase> {};

// One local file dropped is encoded into OutFile.bbb; anything else is refused, and its drop
// starts nothing and shows nothing.
TEST_P(DropTest, EncodesOneLocalFileAndRefusesAnythingElse) {
  const DropCase& c = GetParam();
  const QByteArray folder = QFile::encodeName(work_.path());
  const QByteArray content = "dropped content";
  WriteBytes(Path(u"input.bin"_s), content);
  const QList<QUrl> urls = c.dragged(folder);
  QWidget* target = c.onTheMemo ? form_->Memo1->viewport() : form_.get();
  bool taken = false;
  RunAnswering(
      [&] {
        taken = DragAndDrop(target, urls, c.offered);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !form_->Busy(); }, kCommandEndsWithinMs));
      },
      {});
  EXPECT_EQ(taken, c.encoded);
  EXPECT_EQ(ReadBytes(Path(u"OutFile.bbb"_s)), c.encoded ? content.toBase64() : "<missing>");
  EXPECT_TRUE(form_->Memo1->toPlainText().isEmpty());
}

QList<QUrl> InputFile(const QByteArray& folder) { return {FileUrl(folder + "/input.bin")}; }

INSTANTIATE_TEST_SUITE_P(
    Drags, DropTest,
    ::testing::Values(
        DropCase{"AFileOnTheMemo", InputFile, true, Qt::CopyAction | Qt::MoveAction, true},
        DropCase{"AFileOnTheMenuBar", InputFile, false, Qt::CopyAction, true},
        DropCase{"ALinkToAFile",
                 [](const QByteArray& folder) {
                   QFile::link(QFile::decodeName(folder + "/input.bin"),
                               QFile::decodeName(folder + "/link"));
                   return QList<QUrl>{FileUrl(folder + "/link")};
                 },
                 true, Qt::CopyAction, true},
        DropCase{"ANameInKoi8r",
                 [](const QByteArray& folder) {
                   const QByteArray name = folder + "/\xd4\xc5\xd3\xd4.txt";
                   EXPECT_EQ(::rename((folder + "/input.bin").constData(), name.constData()), 0);
                   return QList<QUrl>{FileUrl(name)};
                 },
                 true, Qt::CopyAction, true},
        DropCase{
            "TwoFiles",
            [](const QByteArray& folder) {
              WriteBytes(QFile::decodeName(folder + "/other.bin"), "other");
              return QList<QUrl>{FileUrl(folder + "/input.bin"), FileUrl(folder + "/other.bin")};
            },
            true, Qt::CopyAction, false},
        DropCase{"AFolder", [](const QByteArray& folder) { return QList<QUrl>{FileUrl(folder)}; },
                 true, Qt::CopyAction, false},
        DropCase{"ARemoteFile",
                 [](const QByteArray&) { return QList<QUrl>{QUrl(u"sftp://server/input.bin"_s)}; },
                 true, Qt::CopyAction, false},
        DropCase{"AMissingFile",
                 [](const QByteArray& folder) { return QList<QUrl>{FileUrl(folder + "/missing")}; },
                 true, Qt::CopyAction, false},
        DropCase{"OnlyAMoveOffered", InputFile, true, Qt::MoveAction, false}),
    NameOfCase);

// --- names that are not UTF-8 -----------------------------------------------------------------

// "тест.txt" in KOI8-R and in CP1251, which the list shows alike, each byte of the name as
// U+FFFD.
const QByteArray kKoi8Name = "\xd4\xc5\xd3\xd4.txt";
const QByteArray kCp1251Name = "\xf2\xe5\xf1\xf2.txt";
const QString kShownName = u"\uFFFD\uFFFD\uFFFD\uFFFD.txt"_s;

struct OldNameCase {
  const char* name;
  QByteArray file;  // the one clicked; the other name is there too
  OpenBy by;
};

class OldNameTest : public WindowTest, public ::testing::WithParamInterface<OldNameCase> {
 protected:
  // QTemporaryDir, listing by Qt's means, would not see them to remove them.
  void TearDown() override {
    for (const QByteArray& name : {kKoi8Name, kCp1251Name}) std::remove(ExactPath(name).c_str());
    WindowTest::TearDown();
  }
  std::string ExactPath(const QByteArray& name) const {
    return (QFile::encodeName(work_.path()) + '/' + name).toStdString();
  }
};

// The file clicked is encoded by its own bytes, though another looks the same, and offered
// again as chosen; a decode into it, clicked in the save dialog, writes under its bytes; a name
// typed is taken as UTF-8.
TEST_P(OldNameTest, EncodesAndDecodesIntoTheFileClicked) {
  const OldNameCase& c = GetParam();
  const QByteArray other = c.file == kKoi8Name ? kCp1251Name : kKoi8Name;
  WriteWholeFile(ExactPath(c.file), "ABC");
  WriteWholeFile(ExactPath(other), "other");
  WriteBytes(Path(u"тест.txt"_s), "UTF-8");
  const QByteArray path(ExactPath(c.file).c_str());
  Run(form_->b64_encode, {ClickFile(kEncodeTitle, path, kShownName, c.by)});
  EXPECT_EQ(ReadBytes(Path(u"OutFile.bbb"_s)), "QUJD");

  WriteBytes(Path(u"OutFile.bbb"_s), "eHl6");
  Run(form_->b64_encode, {InFileDialog(kEncodeTitle, [&](QFileDialog* dialog) {
        EXPECT_EQ(FileNameEdit(dialog)->text(), kShownName);
        Buttons(dialog)->button(QDialogButtonBox::Open)->click();
      })});
  EXPECT_EQ(ReadBytes(Path(u"OutFile.bbb"_s)), "QUJD");

  WriteBytes(Path(u"OutFile.bbb"_s), "eHl6");
  Run(form_->decode, {ClickFile(kDecodeTitle, path, kShownName, c.by)});
  EXPECT_EQ(ReadWholeFile(ExactPath(c.file)), "xyz");
  EXPECT_EQ(ReadWholeFile(ExactPath(other)), "other");

  Run(form_->b64_encode, {Choose(kEncodeTitle, Path(u"тест.txt"_s))});
  EXPECT_EQ(ReadBytes(Path(u"OutFile.bbb"_s)), "VVRGLTg=");
  EXPECT_EQ(Names(), (std::set<std::string>{"OutFile.bbb", kKoi8Name.toStdString(),
                                            kCp1251Name.toStdString(), "тест.txt"}));
}

INSTANTIATE_TEST_SUITE_P(
    Names, OldNameTest,
    ::testing::Values(OldNameCase{"Koi8ByDoubleClick", kKoi8Name, OpenBy::kDoubleClick},
                      OldNameCase{"Cp1251ByButton", kCp1251Name, OpenBy::kButton},
                      OldNameCase{"Cp1251ByReturn", kCp1251Name, OpenBy::kReturn}),
    NameOfCase);

// --- the dialogs' memory -----------------------------------------------------------------------

// A dialog shared by two commands offers, in either, the last file chosen in its folder; a
// Cancel clears the name and keeps the folder.
struct MemoryCase {
  const char* name;
  QFileDialog* TForm1::*dialog;
  QAction* TForm1::*first;  // chooses sub/chosen.txt in the dialog
  QString firstTitle;
  QAction* TForm1::*second;  // shows it next
  QString secondTitle;
  bool secondAsksFirst;  // the copy command's SD1 comes after its OD1
};

class DialogMemoryTest : public WindowTest, public ::testing::WithParamInterface<MemoryCase> {};

TEST_P(DialogMemoryTest, OffersTheLastFileInItsFolderUntilCancelled) {
  const MemoryCase& c = GetParam();
  ASSERT_TRUE(QDir(work_.path()).mkdir(u"sub"_s));
  const QString chosen = Path(u"sub/chosen.txt"_s);
  WriteBytes(Path(u"OutFile.bbb"_s), "QUJD");
  WriteBytes(chosen, "ABC");
  Run(form_.get()->*c.first, {Choose(c.firstTitle, chosen)});

  const auto offers = [&](const QString& name) {
    return InFileDialog(c.secondTitle, [this, &c, name](QFileDialog* dialog) {
      EXPECT_EQ(dialog, form_.get()->*c.dialog);
      EXPECT_EQ(QDir(dialog->directory()), QDir(Path(u"sub"_s)));
      EXPECT_EQ(FileNameEdit(dialog)->text(), name);
      dialog->reject();
    });
  };
  const auto run = [&](ModalStep step) {
    std::vector<ModalStep> steps;
    if (c.secondAsksFirst) steps.push_back(Choose(kCopySourceTitle, chosen));
    steps.push_back(std::move(step));
    Run(form_.get()->*c.second, std::move(steps));
  };
  run(offers(u"chosen.txt"_s));
  run(offers(u""_s));
}

INSTANTIATE_TEST_SUITE_P(
    Dialogs, DialogMemoryTest,
    ::testing::Values(MemoryCase{"OD1", &TForm1::OD1, &TForm1::b64_encode, kEncodeTitle,
                                 &TForm1::CopyStream, kCopySourceTitle, false},
                      MemoryCase{"SD1", &TForm1::SD1, &TForm1::decode, kDecodeTitle,
                                 &TForm1::CopyStream, kCopyDestinationTitle, true}),
    NameOfCase);

// A name typed that completion knows, then Return, as a user types it: the completion's popup
// goes with the dialog, not staying on the screen after it.
TEST_F(WindowTest, CompletionPopupClosesWithTheDialog) {
  WriteBytes(Path(u"OutFile.bbb"_s), "QUJD");
  WriteBytes(Path(u"out.bin"_s), "earlier");
  Run(form_->decode, {InFileDialog(kDecodeTitle, [](QFileDialog* dialog) {
        QLineEdit* edit = FileNameEdit(dialog);
        ASSERT_NE(edit, nullptr);
        QTest::keyClicks(edit, u"out.bin"_s);
        ASSERT_TRUE(QTest::qWaitFor([&] { return edit->completer()->popup()->isVisible(); }, 5000));
        QTest::keyClick(edit->completer()->popup(), Qt::Key_Return);
      })});
  EXPECT_EQ(ReadBytes(Path(u"out.bin"_s)), "ABC");
  QTest::qWait(200);
  QStringList visible;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window->isVisible() && window != form_.get()) visible << window->metaObject()->className();
  }
  EXPECT_EQ(visible, QStringList());
}

// --- decode ------------------------------------------------------------------------------------

struct DecodeCase {
  const char* name;
  QByteArray text;
  QByteArray output;
};

class DecodeTest : public WindowTest, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(DecodeTest, WritesTheTypedFileAndClearsTheMemoUnderTheBusyCursor) {
  WriteBytes(Path(u"OutFile.bbb"_s), GetParam().text);
  WriteBytes(Path(u"out.bin"_s), "earlier content");
  form_->Memo1->setPlainText(u"kept until both files are open"_s);
  std::optional<Qt::CursorShape> cursorAtClear;
  QObject::connect(form_->Memo1, &QPlainTextEdit::textChanged, [&] {
    const QCursor* cursor = QApplication::overrideCursor();
    cursorAtClear = cursor != nullptr ? cursor->shape() : Qt::ArrowCursor;
  });
  Run(form_->decode, {Choose(kDecodeTitle, u"out.bin"_s)});
  EXPECT_EQ(ReadBytes(Path(u"out.bin"_s)), GetParam().output);
  EXPECT_TRUE(form_->Memo1->toPlainText().isEmpty());
  EXPECT_EQ(cursorAtClear, Qt::WaitCursor);
}

INSTANTIATE_TEST_SUITE_P(Texts, DecodeTest,
                         ::testing::Values(DecodeCase{"LineEnd", "QUJD\r\n", "ABC"},
                                           DecodeCase{"DataAfterPadding", "QQ==QUJD", "A"},
                                           DecodeCase{"Empty", "", ""}),
                         NameOfCase);

TEST_F(WindowTest, DecodeCancelledLeavesMemoAndFiles) {
  WriteBytes(Path(u"OutFile.bbb"_s), "QUJD");
  form_->Memo1->setPlainText(u"kept"_s);
  Run(form_->decode, {Cancel(kDecodeTitle)});
  EXPECT_EQ(form_->Memo1->toPlainText(), u"kept"_s);
  EXPECT_EQ(Files(), QStringList{u"OutFile.bbb"_s});
  EXPECT_EQ(ReadBytes(Path(u"OutFile.bbb"_s)), "QUJD");
}

TEST_F(WindowTest, DecodeWithoutOutFileShowsTheErrorEmptiesNothingAndKeepsTheMemo) {
  WriteBytes(Path(u"out.bin"_s), "earlier content");
  form_->Memo1->setPlainText(u"kept"_s);
  Run(form_->decode, {Choose(kDecodeTitle, Path(u"out.bin"_s)),
                      ErrorBoxSays(u"Unable to open file \"OutFile.bbb\"."_s)});
  EXPECT_EQ(ReadBytes(Path(u"out.bin"_s)), "earlier content");
  EXPECT_EQ(form_->Memo1->toPlainText(), u"kept"_s);
}

// --- copy --------------------------------------------------------------------------------------

struct CopyCase {
  const char* name;
  QByteArray content;
  QString memo;
};

class CopyTest : public WindowTest, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(CopyTest, CopiesTheFileAndShowsItsTextAndCounts) {
  const CopyCase& c = GetParam();
  WriteBytes(Path(u"source"_s), c.content);
  form_->Memo1->setPlainText(u"earlier text"_s);
  Run(form_->CopyStream, {Choose(kCopySourceTitle, Path(u"source"_s)),
                          Choose(kCopyDestinationTitle, Path(u"copy"_s))});
  EXPECT_EQ(ReadBytes(Path(u"copy"_s)), c.content);
  EXPECT_EQ(form_->Memo1->toPlainText(), c.memo);
  EXPECT_EQ(form_->Memo1->wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);
}

INSTANTIATE_TEST_SUITE_P(
    Contents, CopyTest,
    ::testing::Values(
        CopyCase{"TenBytes", "0123456789",
                 u"0123456789\n_____________________________\n"
                 "Прочтено: 10 из 10 байт текста\nЗаписано: 10 из 10 байт текста\n"_s},
        CopyCase{"Empty", "",
                 u"_____________________________\n"
                 "Прочтено: 0 из 0 байт текста\nЗаписано: 0 из 0 байт текста\n"_s},
        CopyCase{"EndsWithLineBreak", "line\n",
                 u"line\n_____________________________\n"
                 "Прочтено: 5 из 5 байт текста\nЗаписано: 5 из 5 байт текста\n"_s},
        // Zero bytes and each byte of a sequence that is not UTF-8 show as U+FFFD, and what
        // follows them stays in view.
        CopyCase{"NotUtf8", QByteArray("A\0B\377C\342\202D\303\251E\355\240\200F\0", 16),
                 u"A\uFFFDB\uFFFDC\uFFFD\uFFFDDéE\uFFFD\uFFFD\uFFFDF\uFFFD\n"
                 "_____________________________\n"
                 "Прочтено: 16 из 16 байт текста\nЗаписано: 16 из 16 байт текста\n"_s}),
    NameOfCase);

TEST_F(WindowTest, CopyOntoItselfFailsAndLeavesTheSource) {
  WriteBytes(Path(u"source"_s), "0123456789");
  form_->Memo1->setPlainText(u"earlier text"_s);
  Run(form_->CopyStream, {Choose(kCopySourceTitle, Path(u"source"_s)),
                          Choose(kCopyDestinationTitle, Path(u"source"_s)),
                          ErrorBoxSays(u"Unable to create file \"%1\"."_s.arg(Path(u"source"_s)))});
  EXPECT_EQ(ReadBytes(Path(u"source"_s)), "0123456789");
  EXPECT_TRUE(form_->Memo1->toPlainText().isEmpty());
}

class CopyCancelTest : public WindowTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CopyCancelTest, LeavesTheMemoClearedAndNoFileTouched) {
  const bool atDestination = GetParam();
  WriteBytes(Path(u"source"_s), "0123456789");
  form_->Memo1->setPlainText(u"earlier text"_s);
  std::vector<ModalStep> steps;
  if (atDestination) {
    steps = {Choose(kCopySourceTitle, Path(u"source"_s)), Cancel(kCopyDestinationTitle)};
  } else {
    steps = {Cancel(kCopySourceTitle)};
  }
  Run(form_->CopyStream, std::move(steps));
  EXPECT_TRUE(form_->Memo1->toPlainText().isEmpty());
  EXPECT_EQ(Files(), QStringList{u"source"_s});
  EXPECT_EQ(ReadBytes(Path(u"source"_s)), "0123456789");
}

INSTANTIATE_TEST_SUITE_P(Dialogs, CopyCancelTest, ::testing::Values(false, true),
                         [](const auto& info) {
                           return std::string(info.param ? "AtDestination" : "AtSource");
                         });

// --- large files ------------------------------------------------------------------------------

// The address sanitizer's shadow memory needs more address space than any limit here leaves.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// Address space the process may map beyond what it has mapped already: room for the window and
// its dialogs and for the commands' blocks, far too little to hold the large file.
constexpr rlim_t kAddressSpaceLeft = rlim_t{256} << 20;
constexpr qint64 kLargeFileSize = qint64{3} << 27;  // 384 MiB
// Far beyond the seconds the case takes.
constexpr unsigned kHungAfterSeconds = 120;

// Limits the process's address space to what it has mapped now plus `left`.
void LimitAddressSpace(rlim_t left) {
  std::ifstream statm("/proc/self/statm");
  rlim_t pages = 0;
  ASSERT_TRUE(statm >> pages);
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_AS, &limit), 0);
  limit.rlim_cur =
      std::min(limit.rlim_max, pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + left);
  ASSERT_EQ(::setrlimit(RLIMIT_AS, &limit), 0) << std::strerror(errno);
}

// The work directory of the running case, set before the alarm is: a run that hangs is ended
// by the alarm, when no destructor runs, so the handler removes the large files itself.
std::string workDirOfHungRun;

void EndHungRun(int) {
  constexpr char kMessage[] = "hung: ended by the alarm\n";
  [[maybe_unused]] const ssize_t told = ::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  for (const char* name : {"/large", "/OutFile.bbb", "/copy"}) {
    ::unlink((workDirOfHungRun + name).c_str());
  }
  ::_exit(1);
}

// Makes a sparse file of `size` bytes: no disk taken.
void MakeSparseFile(const QString& path, qint64 size) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  ASSERT_TRUE(file.resize(size));
}

// The limit stays for the rest of the process, so each case runs in a process of its own,
// which ends as ShowErrorThenExit's do.
class MemoryLimitDeathTest : public WindowTest {
 protected:
  // Under the limit, encode and copy of a file far larger than the memory left work, and the
  // memo shows the copy's beginning.
  void EncodeAndCopyALargeFile() {
    const QString large = Path(u"large"_s);
    ASSERT_NO_FATAL_FAILURE(MakeSparseFile(large, kLargeFileSize));
    workDirOfHungRun = QFile::encodeName(work_.path()).toStdString();
    struct sigaction end {};
    end.sa_handler = EndHungRun;
    sigemptyset(&end.sa_mask);
    ::sigaction(SIGALRM, &end, nullptr);
    ::alarm(kHungAfterSeconds);
    // Qt paints with a pool of threads that a window's first painting starts, and waits for ever
    // for one that cannot start. A dialog shown once starts them before the limit, as in a
    // program that has been in use.
    Run(form_->b64_encode, {Cancel(kEncodeTitle)});
    ASSERT_NO_FATAL_FAILURE(LimitAddressSpace(kAddressSpaceLeft));

    Run(form_->b64_encode, {Choose(kEncodeTitle, large)});
    EXPECT_EQ(QFileInfo(Path(u"OutFile.bbb"_s)).size(), (kLargeFileSize + 2) / 3 * 4);
    Run(form_->CopyStream,
        {Choose(kCopySourceTitle, large), Choose(kCopyDestinationTitle, Path(u"copy"_s))});
    EXPECT_EQ(QFileInfo(Path(u"copy"_s)).size(), kLargeFileSize);
    EXPECT_TRUE(form_->Memo1->toPlainText().endsWith(
        u"\n(показаны первые 1048576 из %1 байт)\n_____________________________\n"
        "Прочтено: %1 из %1 байт текста\nЗаписано: %1 из %1 байт текста\n"_s.arg(kLargeFileSize)));
  }
};

TEST_F(MemoryLimitDeathTest, EncodeAndCopyOfAFileLargerThanMemoryWork) {
  if (kAddressSanitizer) {
    GTEST_SKIP() << "address sanitizer: its shadow memory needs more address space than a "
                    "memory limit leaves";
  }
  EXPECT_EXIT(
      {
        EncodeAndCopyALargeFile();
        // No destructor runs after the process ends: the large files go now.
        work_.remove();
        ExitAfterChecks();
      },
      ::testing::ExitedWithCode(kWentOn), "");
}

// --- work that lasts ---------------------------------------------------------------------------

// Work on a large sparse file, read at once, but whose encoding or copy takes well over the
// second before the dialog. The files the process writes are held far below its size, so that
// work that is not stopped fails with a write error instead of filling the disk; as a full disk
// stops the work at its first refused byte, the limit must still let it last many seconds.
class LongWorkTest : public WindowTest {
 protected:
  static constexpr qint64 kSize = qint64{64} << 30;
  static constexpr rlim_t kWrittenAtMost = rlim_t{8} << 30;

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(WindowTest::SetUp());
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit_), 0);
  }
  void TearDown() override {
    ::setrlimit(RLIMIT_FSIZE, &limit_);
    WindowTest::TearDown();
  }
  // The case of LongNamesTest, with a font of `pointSize` (0: the default).
  void ElidesLongNames(double pointSize);

  // Makes the large file `name`, then holds the files written.
  void MakeLargeFile(const QString& name) {
    ASSERT_NO_FATAL_FAILURE(MakeSparseFile(Path(name), kSize));
    rlimit held = limit_;
    held.rlim_cur = std::min(limit_.rlim_max, kWrittenAtMost);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &held), 0) << std::strerror(errno);
  }

  rlimit limit_{};
};

// The ways of cancelling work that the progress dialog offers.
struct CancelCase {
  const char* name;
  std::function<void(QProgressDialog*)> cancel;
};

class ProgressCancelTest : public LongWorkTest, public ::testing::WithParamInterface<CancelCase> {};

// Work that lasts shows its progress and leaves the window usable but for the menu that starts
// other work; cancelling stops it, leaves the previous output as it was, and shows nothing more.
TEST_P(ProgressCancelTest, ShowsTheWorkThenKeepsTheEarlierOutFile) {
  const QString large = Path(u"large"_s);
  ASSERT_NO_FATAL_FAILURE(MakeLargeFile(u"large"_s));
  WriteBytes(Path(u"OutFile.bbb"_s), "earlier");
  QStringList lines;
  QString cancelText;
  QString barName;
  const auto cancel = WhenProgressShows(form_.get(), [&](QProgressDialog* dialog) {
    lines = dialog->labelText().split(u'\n');
    cancelText = dialog->findChild<QPushButton*>()->text();
    barName = QAccessible::queryAccessibleInterface(dialog->findChild<QProgressBar*>())
                  ->text(QAccessible::Name);
    EXPECT_EQ(dialog->windowTitle(), ExecutableName());
    EXPECT_FALSE(dialog->isModal());
    EXPECT_FALSE(form_->MenuItem1->menuAction()->isEnabled());
    EXPECT_TRUE(form_->Quit->isEnabled());
    GetParam().cancel(dialog);
    // Away at once, and "Файл" back; its commands once the work has unwound.
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_TRUE(form_->MenuItem1->menuAction()->isEnabled());
  });
  Run(form_->b64_encode, {Choose(kEncodeTitle, large)});
  ASSERT_EQ(lines.size(), 2);
  EXPECT_EQ(lines[0], u"Кодирую large в OutFile.bbb"_s);
  // Russian numbers group their thousands with a no-break space.
  const QRegularExpression amount(u"^[0-9][0-9,\\x{00A0}]* [КМГ]Б из 64,0 ГБ(, осталось .+)?$"_s);
  EXPECT_TRUE(amount.match(lines[1]).hasMatch()) << lines[1].toStdString();
  EXPECT_EQ(cancelText, u"Отмена"_s);
  EXPECT_EQ(barName, u"Кодирую large в OutFile.bbb"_s);
  EXPECT_TRUE(form_->MenuItem1->menuAction()->isEnabled());
  EXPECT_EQ(ReadBytes(Path(u"OutFile.bbb"_s)), "earlier");
  EXPECT_EQ(QDir(work_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            (QStringList{u"large"_s, u"OutFile.bbb"_s}));
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ProgressCancelTest,
    ::testing::Values(
        CancelCase{"CancelButton",
                   [](QProgressDialog* dialog) {
                     QTest::mouseClick(dialog->findChild<QPushButton*>(), Qt::LeftButton);
                   }},
        CancelCase{"Escape",
                   [](QProgressDialog* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); }},
        CancelCase{"ClosingTheDialog", [](QProgressDialog* dialog) { dialog->close(); }}),
    NameOfCase);

// The ways of ending the program during work.
struct QuitCase {
  const char* name;
  std::function<void(TForm1*, QProgressDialog*)> quit;
};

class QuitDuringWorkTest : public LongWorkTest, public ::testing::WithParamInterface<QuitCase> {};

// Each ends the program without a question, as "Отмена" would end the work: the earlier output
// stays and no temporary file is left.
TEST_P(QuitDuringWorkTest, CancelsTheWorkAndEndsTheProgram) {
  const QString large = Path(u"large"_s);
  ASSERT_NO_FATAL_FAILURE(MakeLargeFile(u"large"_s));
  WriteBytes(Path(u"OutFile.bbb"_s), "earlier");
  bool shown = false;
  bool dialogClosed = false;
  const auto quit = WhenProgressShows(form_.get(), [&](QProgressDialog* dialog) {
    shown = true;
    GetParam().quit(form_.get(), dialog);
    // Closed as the program ends, rather than holding it open.
    dialogClosed = !dialog->isVisible();
  });
  QTimer::singleShot(0, form_->b64_encode, &QAction::trigger);
  // Work that went on regardless would leave the loop to this.
  QTimer fallback;
  fallback.setSingleShot(true);
  QObject::connect(&fallback, &QTimer::timeout, [] { QApplication::exit(1); });
  fallback.start(30000);
  RunAnswering([] { EXPECT_EQ(QApplication::exec(), 0); }, {Choose(kEncodeTitle, large)});
  EXPECT_TRUE(shown);
  EXPECT_TRUE(dialogClosed);
  EXPECT_EQ(ReadBytes(Path(u"OutFile.bbb"_s)), "earlier");
  EXPECT_EQ(QDir(work_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            (QStringList{u"large"_s, u"OutFile.bbb"_s}));
}

INSTANTIATE_TEST_SUITE_P(
    Ways, QuitDuringWorkTest,
    ::testing::Values(QuitCase{"CtrlQInTheDialog",
                               [](TForm1*, QProgressDialog* dialog) {
                                 dialog->activateWindow();
                                 ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
                                 QTest::keyClick(dialog, Qt::Key_Q, Qt::ControlModifier);
                               }},
                      QuitCase{"QuitOnTheMenuBar",
                               [](TForm1* form, QProgressDialog*) {
                                 QTest::mouseClick(
                                     form->MainMenu1, Qt::LeftButton, {},
                                     form->MainMenu1->actionGeometry(form->Quit).center());
                               }},
                      QuitCase{"ClosingTheWindow",
                               [](TForm1* form, QProgressDialog*) { form->close(); }}),
    NameOfCase);

// --- the work on a thread of its own ----------------------------------------------------------

// A decode into a pipe that nobody reads waits at its first block. The window answers all the
// while: the dialog comes a second in, no other command starts by any path (a file's drop
// among them, which the window refuses), and Escape takes
// the dialog away and gives "Файл" back; the work then unwinds and nothing is shown.
TEST_F(WindowTest, AnswersWhileTheFirstBlockWaits) {
  WriteBytes(Path(u"OutFile.bbb"_s), QByteArray(4 << 20, 'A'));
  WriteBytes(Path(u"input.bin"_s), "ABC");
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  QElapsedTimer clock;
  qint64 shownAt = -1;
  const auto escape = WhenProgressShows(form_.get(), [&](QProgressDialog* dialog) {
    shownAt = clock.elapsed();
    // Neither the handlers nor the menu items open a dialog meanwhile.
    form_->b64_encodeClick();
    form_->decodeClick();
    form_->CopyStreamClick();
    form_->randfileClick();
    EXPECT_FALSE(
        DragAndDrop(form_->Memo1->viewport(), {FileUrl(QFile::encodeName(Path(u"input.bin"_s)))}));
    for (QAction* command : form_->MenuItem1->actions()) {
      EXPECT_FALSE(command->isEnabled()) << command->text().toStdString();
      command->trigger();
    }
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_TRUE(form_->MenuItem1->menuAction()->isEnabled());
  });
  clock.start();
  Run(form_->decode, {Choose(kDecodeTitle, u"/dev/fd/%1"_s.arg(ends[1]))});
  EXPECT_GE(shownAt, RunningCommand::kDialogDelayMs);
  for (QAction* command : form_->MenuItem1->actions()) EXPECT_TRUE(command->isEnabled());
  ::close(ends[0]);
  ::close(ends[1]);
}

// Runs `statement` in a fresh copy of this program, in the folder `folder`, which the copy
// shares with this process, and expects the copy to end by `signal` having said `said`.
void ExpectEndBySignal(const QString& folder, const std::function<void()>& statement, int signal,
                       const char* said) {
  qputenv("MIME64_TEST_FOLDER", QFile::encodeName(folder));
  EXPECT_EXIT(
      {
        ::alarm(60);  // a hang fails the case rather than the run
        QDir::setCurrent(qEnvironmentVariable("MIME64_TEST_FOLDER"));
        statement();
        std::_Exit(0);
      },
      ::testing::KilledBySignal(signal), said);
  qunsetenv("MIME64_TEST_FOLDER");
}

// Says `what` on standard error as `window` is hidden, while it lives.
class SayWhenHidden final : public QObject {
 public:
  SayWhenHidden(QWidget* window, const char* what) : window_(window), what_(what) {
    window_->installEventFilter(this);
  }
  ~SayWhenHidden() override { window_->removeEventFilter(this); }
  SayWhenHidden(const SayWhenHidden&) = delete;
  SayWhenHidden& operator=(const SayWhenHidden&) = delete;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == window_ && event->type() == QEvent::Hide) std::fputs(what_, stderr);
    return false;
  }

 private:
  QWidget* window_;
  const char* what_;
};

class SignalDuringWorkTest : public LongWorkTest, public ::testing::WithParamInterface<int> {};

// An ending signal during work takes the windows away at once; the work unwinds, and the
// program ends by the signal, the earlier OutFile.bbb in place and nothing beside it.
TEST_P(SignalDuringWorkTest, TakesTheWindowsAwayAndEndsByTheSignal) {
  const QString large = Path(u"large"_s);
  ASSERT_NO_FATAL_FAILURE(MakeLargeFile(u"large"_s));
  WriteBytes(Path(u"OutFile.bbb"_s), "earlier");
  // The copy makes the large file again, and holds its files itself.
  ::setrlimit(RLIMIT_FSIZE, &limit_);
  ExpectEndBySignal(
      work_.path(),
      [&] {
        const SayWhenHidden hidden(form_.get(), "hidden\n");
        const auto send = WhenProgressShows(
            form_.get(), [&](QProgressDialog*) { ::kill(::getpid(), GetParam()); });
        Run(form_->b64_encode, {Choose(kEncodeTitle, large)});
      },
      GetParam(), "hidden");
  EXPECT_EQ(ReadBytes(Path(u"OutFile.bbb"_s)), "earlier");
  EXPECT_EQ(QDir(work_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            (QStringList{u"large"_s, u"OutFile.bbb"_s}));
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalDuringWorkTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// Names of 250 characters, the longest most file systems take, are elided in the middle so that
// the dialog keeps its width and "Отмена" stays on the screen; its width follows a larger font
// (20 pt, as a user with poor sight sets it), in proportion, and its text is never cut.
struct LongNamesCase {
  Screen screen;
  double pointSize;  // 0: the default font
};

class LongNamesTest : public LongWorkTest, public ::testing::WithParamInterface<LongNamesCase> {};

TEST_P(LongNamesTest, AreElidedWithinTheDialog) {
  OnScreen(GetParam().screen, [this] { ElidesLongNames(GetParam().pointSize); });
}

INSTANTIATE_TEST_SUITE_P(
    Screens, LongNamesTest,
    ::testing::Values(LongNamesCase{{{1600, 900}, 1}, 0}, LongNamesCase{{{1600, 900}, 2}, 0},
                      LongNamesCase{{{420, 600}, 1}, 0}, LongNamesCase{{{1600, 900}, 1}, 20},
                      LongNamesCase{{{2560, 1440}, 2}, 20}),
    [](const auto& info) {
      return NameOf(info.param.screen) +
             (info.param.pointSize > 0
                  ? "With" + std::to_string(static_cast<int>(info.param.pointSize)) + "PointFont"
                  : "");
    });

void LongWorkTest::ElidesLongNames(double pointSize) {
  const double defaultSize = QApplication::font().pointSizeF();
  if (pointSize > 0) {
    QFont font = QApplication::font();
    font.setPointSizeF(pointSize);
    QApplication::setFont(font);
  }
  const QString source = u"source-"_s + QString(237, u'x') + u"-1.bin"_s;
  const QString destination = u"destination-"_s + QString(232, u'y') + u"-2.bin"_s;
  ASSERT_EQ(source.size(), 250);
  ASSERT_EQ(destination.size(), 250);
  ASSERT_NO_FATAL_FAILURE(MakeLargeFile(source));
  // A long second line: the flush's, with amounts of hundreds of gigabytes and hours left.
  const QString longAmounts =
      AmountLine(Phase::Flushing, 999'900'000'000, 1'000'000'000'000, 60'000, 1'000'000);
  const auto cancel = WhenProgressShows(form_.get(), [&](QProgressDialog* dialog) {
    QApplication::processEvents();
    const QRect screen = dialog->screen()->availableGeometry();
    const int width = dialog->frameGeometry().width();
    if (pointSize > 0) {
      EXPECT_GE(width, std::min(static_cast<int>(ProgressDialog::kWidth * pointSize / defaultSize),
                                screen.width()));
    } else {
      EXPECT_EQ(width, std::min(ProgressDialog::kWidth, screen.width()));
    }
    EXPECT_TRUE(screen.contains(dialog->frameGeometry())) << dialog->frameGeometry();
    auto* button = dialog->findChild<QPushButton*>();
    const QRect onScreen(button->mapToGlobal(QPoint(0, 0)), button->size());
    EXPECT_TRUE(button->isVisible());
    EXPECT_TRUE(screen.contains(onScreen)) << onScreen;
    const QStringList lines = dialog->labelText().split(u'\n');
    EXPECT_TRUE(QRegularExpression(u"^Копирую sou\\S*…\\S*-1\\.bin в des\\S*…\\S*-2\\.bin$"_s)
                    .match(lines.constFirst())
                    .hasMatch())
        << lines.constFirst().toStdString();
    // Each line whole in the label, and a long line of amounts too, where the screen has room.
    auto* label = dialog->findChild<QLabel*>();
    for (const QString& line : lines) {
      EXPECT_LE(label->fontMetrics().horizontalAdvance(line), label->width()) << line.toStdString();
    }
    if (width < screen.width()) {
      EXPECT_LE(label->fontMetrics().horizontalAdvance(longAmounts), label->width());
    }
    QTest::mouseClick(button, Qt::LeftButton);
  });
  Run(form_->CopyStream,
      {Choose(kCopySourceTitle, Path(source)), Choose(kCopyDestinationTitle, Path(destination))});
  EXPECT_EQ(Files(), QStringList{source});
}

// --- the memo's bound --------------------------------------------------------------------------

struct LongCopyCase {
  const char* name;
  QByteArray content;
};

class LongCopyTest : public WindowTest, public ::testing::WithParamInterface<LongCopyCase> {};

// Past 1 MiB the memo shows the beginning and says how much of it that is; the copy is whole.
TEST_P(LongCopyTest, ShowsTheBeginningAndTheCounts) {
  const QByteArray& content = GetParam().content;
  WriteBytes(Path(u"source"_s), content);
  Run(form_->CopyStream, {Choose(kCopySourceTitle, Path(u"source"_s)),
                          Choose(kCopyDestinationTitle, Path(u"copy"_s))});
  EXPECT_EQ(ReadBytes(Path(u"copy"_s)), content);
  const QString memo = form_->Memo1->toPlainText();
  const QString counts =
      u"\n(показаны первые 1048576 из %1 байт)\n_____________________________\n"
      "Прочтено: %1 из %1 байт текста\nЗаписано: %1 из %1 байт текста\n"_s.arg(content.size());
  EXPECT_TRUE(memo.endsWith(counts)) << memo.right(300).toStdString();
  const QString shown = memo.left(memo.size() - counts.size());
  EXPECT_EQ(shown.left(20),
            QString::fromUtf8(content.left(20)).replace(QChar(u'\0'), QChar(0xFFFD)));
  EXPECT_EQ(form_->Memo1->wordWrapMode(), QTextOption::WrapAnywhere);
}

QByteArray RepeatedText(const QByteArray& piece, qsizetype size) {
  QByteArray text;
  while (text.size() < size) text += piece;
  return text.left(size);
}

INSTANTIATE_TEST_SUITE_P(Contents, LongCopyTest,
                         ::testing::Values(LongCopyCase{"OneLine", RepeatedText("QUJDRA", 3 << 20)},
                                           LongCopyCase{"ZeroBytes", QByteArray(3 << 20, '\0')}),
                         NameOfCase);

// --- random test file --------------------------------------------------------------------------

// What TestFile.rnd holds before each random file command.
const QByteArray kEarlierRandomFile = "earlier content";

// The size box: its caption, prompt and offered text; then `answer` (a text typed, or Cancel
// when empty). TestFile.rnd is held already, and still what it was: the new one replaces it
// only once it is written whole.
ModalStep SizeBox(const QString& workDir, std::optional<QString> answer) {
  return [=](QWidget* modal) {
    auto* box = qobject_cast<QInputDialog*>(modal);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), u"Создаем тестовый файл."_s);
    EXPECT_EQ(box->labelText(), u"Введите размер файла (байт)"_s);
    EXPECT_EQ(box->textValue(), u"512"_s);
    // Wide enough for its caption in bold beside a window manager's buttons.
    QFont bold = box->font();
    bold.setBold(true);
    EXPECT_GE(box->width(), QFontMetrics(bold).horizontalAdvance(box->windowTitle()) + 3 * 32);
    EXPECT_EQ(ReadBytes(QDir(workDir).filePath(u"TestFile.rnd"_s)), kEarlierRandomFile);
    if (!answer) {
      box->reject();
      return;
    }
    auto* edit = box->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    edit->selectAll();
    QTest::keyClicks(edit, *answer);
    box->accept();
  };
}

// The message box of the result, shown before any byte is written.
ModalStep ResultBox(const QString& workDir) {
  return [=](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->icon(), QMessageBox::Information);
    EXPECT_EQ(box->windowTitle(), ExecutableName());
    EXPECT_EQ(box->text(), u"Результат: файл TestFile.rnd\n(случайные числа)"_s);
    EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
    EXPECT_EQ(box->buttons().size(), 1);
    EXPECT_EQ(ReadBytes(QDir(workDir).filePath(u"TestFile.rnd"_s)), kEarlierRandomFile);
    box->button(QMessageBox::Ok)->click();
  };
}

struct RandomCase {
  const char* name;
  std::optional<QString> answer;
  qint64 size;
};

class RandomFileTest : public WindowTest, public ::testing::WithParamInterface<RandomCase> {};

TEST_P(RandomFileTest, WritesAsManyBytesAsAnswered) {
  WriteBytes(Path(u"TestFile.rnd"_s), kEarlierRandomFile);
  Run(form_->randfile, {SizeBox(work_.path(), GetParam().answer), ResultBox(work_.path())});
  EXPECT_EQ(QFileInfo(Path(u"TestFile.rnd"_s)).size(), GetParam().size);
}

INSTANTIATE_TEST_SUITE_P(Answers, RandomFileTest,
                         ::testing::Values(RandomCase{"Offered", u"512"_s, 512},
                                           RandomCase{"Cancel", std::nullopt, 512},
                                           RandomCase{"Zero", u"0"_s, 0},
                                           RandomCase{"Hexadecimal", u"$20"_s, 32}),
                         NameOfCase);

TEST_F(WindowTest, RandomFileTwiceContinuesTheSequence) {
  WriteBytes(Path(u"TestFile.rnd"_s), kEarlierRandomFile);
  Run(form_->randfile, {SizeBox(work_.path(), std::nullopt), ResultBox(work_.path())});
  const QByteArray first = ReadBytes(Path(u"TestFile.rnd"_s));
  WriteBytes(Path(u"TestFile.rnd"_s), kEarlierRandomFile);
  Run(form_->randfile, {SizeBox(work_.path(), std::nullopt), ResultBox(work_.path())});
  const QByteArray second = ReadBytes(Path(u"TestFile.rnd"_s));
  EXPECT_EQ(second.size(), 512);
  EXPECT_NE(first, second);
}

struct BadSizeCase {
  const char* name;
  QString answer;
  QString error;
};

class RandomFileBadSizeTest : public WindowTest,
                              public ::testing::WithParamInterface<BadSizeCase> {};

TEST_P(RandomFileBadSizeTest, ShowsTheErrorAfterTheResultAndLeavesTheFile) {
  WriteBytes(Path(u"TestFile.rnd"_s), kEarlierRandomFile);
  Run(form_->randfile, {SizeBox(work_.path(), GetParam().answer), ResultBox(work_.path()),
                        ErrorBoxSays(GetParam().error)});
  EXPECT_EQ(ReadBytes(Path(u"TestFile.rnd"_s)), kEarlierRandomFile);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, RandomFileBadSizeTest,
    ::testing::Values(BadSizeCase{"NotAnInteger", u"12a"_s, u"\"12a\" is an invalid integer."_s},
                      BadSizeCase{"TrailingBlank", u"512 "_s, u"\"512 \" is an invalid integer."_s},
                      BadSizeCase{"Negative", u"-1"_s, u"Range check error."_s}),
    NameOfCase);

// An ending signal while the size box waits for the user closes it, and no message box follows;
// the program ends by the signal, the earlier TestFile.rnd as it was.
TEST_F(WindowTest, ASignalWhileTheSizeIsAskedEndsByItAndKeepsTheFile) {
  WriteBytes(Path(u"TestFile.rnd"_s), kEarlierRandomFile);
  ExpectEndBySignal(
      work_.path(),
      [&] {
        QTimer asked;
        QObject::connect(&asked, &QTimer::timeout, [&] {
          if (qobject_cast<QInputDialog*>(QApplication::activeModalWidget()) == nullptr) return;
          asked.stop();
          ::kill(::getpid(), SIGTERM);
        });
        asked.start(10);
        QTimer::singleShot(0, form_->randfile, &QAction::trigger);
        QApplication::exec();
      },
      SIGTERM, "");
  EXPECT_EQ(ReadBytes(Path(u"TestFile.rnd"_s)), kEarlierRandomFile);
  EXPECT_EQ(Files(), QStringList{u"TestFile.rnd"_s});
}

}  // namespace
}  // namespace mime64
