// What the window tests share beside tests/test_support.h: printing Qt's values, reading and
// writing test files, answering the modal windows a command shows as a user would, and the exit
// protocol of the cases that run in a process of their own.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QSize>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "app/error_box.h"
#include "app/file_list_model.h"
#include "app/unmain.h"
#include "tests/test_support.h"

// Qt's values as failures show them.
inline void PrintTo(const QString& text, std::ostream* os) {
  *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QByteArray& bytes, std::ostream* os) {
  *os << ::testing::PrintToString(bytes.toStdString());
}
inline void PrintTo(const QSize& size, std::ostream* os) {
  *os << size.width() << "x" << size.height();
}
inline std::ostream& operator<<(std::ostream& os, const QRect& rect) {
  return os << rect.width() << "x" << rect.height() << "+" << rect.x() << "+" << rect.y();
}

namespace mime64 {

// The lines the error box ends with.
inline const QString kErrorBoxClosing = QStringLiteral(
    "\n\nPress OK to ignore and risk data corruption.\nPress Cancel to kill the program.");

// The application's title as the system gives it: the test executable's name.
inline QString ExecutableName() {
  return QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}

inline QByteArray ReadBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

inline void WriteBytes(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(file.write(bytes), bytes.size());
}

// --- answering the modal windows of a command --------------------------------------------------

// What to do with one modal window that a command shows; it must close the window.
using ModalStep = std::function<void(QWidget*)>;

// Closes a modal window that no step answers; a message box with OK, such as the error box, by
// its OK, so that a surprise never ends the test process.
inline void Dismiss(QWidget* modal) {
  auto* box = qobject_cast<QMessageBox*>(modal);
  if (box != nullptr && box->button(QMessageBox::Ok) != nullptr) {
    box->button(QMessageBox::Ok)->click();
  } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
    dialog->reject();
  } else {
    modal->close();
  }
}

// Runs `command` and answers the modal windows it shows with `steps`, one each, in order. A
// window left over is closed and reported, and so are steps left over, so that a command that
// asks more or less than it should fails instead of hanging. No window may find the busy
// cursor on, and the command must leave it off. The progress dialog, which is not modal, is
// left to the work that shows it.
inline void RunAnswering(const std::function<void()>& command, std::vector<ModalStep> steps) {
  size_t next = 0;
  // A window is answered on the tick after the one that first finds it, once it has had its
  // first pass of the event loop, as it has before a person can type (a file dialog that gets
  // a typed path before that selects the folders along it).
  QWidget* found = nullptr;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible() || modal != found) {
      found = modal;
      return;
    }
    found = nullptr;
    const std::string title = modal->windowTitle().toStdString();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr)
        << "busy cursor while \"" << title << "\" waits for the user";
    if (next < steps.size()) {
      steps[next++](modal);
    } else {
      ADD_FAILURE() << "a modal window \"" << title << "\" that was not expected";
    }
    if (modal->isVisible()) {
      ADD_FAILURE() << "\"" << title << "\" was left open";
      Dismiss(modal);
    }
  });
  poll.start(10);
  command();
  poll.stop();
  EXPECT_EQ(next, steps.size()) << "modal windows expected but not shown";
  EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "busy cursor left on";
}

// Calls `act` once with the progress dialog of the work that `window` runs, as soon as one
// shows; the timer returned keeps watching until then.
inline std::unique_ptr<QTimer> WhenProgressShows(QWidget* window,
                                                 std::function<void(QProgressDialog*)> act) {
  auto timer = std::make_unique<QTimer>();
  QObject::connect(timer.get(), &QTimer::timeout, [window, act, watch = timer.get()] {
    auto* dialog = window->findChild<QProgressDialog*>();
    if (dialog == nullptr || !dialog->isVisible()) return;
    watch->stop();
    act(dialog);
  });
  timer->start(20);
  return timer;
}

inline QLineEdit* FileNameEdit(QFileDialog* dialog) {
  return dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
}

inline QDialogButtonBox* Buttons(QFileDialog* dialog) {
  return dialog->findChild<QDialogButtonBox*>();
}

// Checks a file dialog's title, then lets `answer` close it.
inline ModalStep InFileDialog(const QString& title, std::function<void(QFileDialog*)> answer) {
  return [=](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr) << "not a Qt file dialog: " << modal->metaObject()->className();
    EXPECT_EQ(dialog->windowTitle(), title);
    answer(dialog);
  };
}

// Types `name` into a file dialog titled `title` in place of what it offers, and accepts.
inline ModalStep Choose(const QString& title, const QString& name) {
  return InFileDialog(title, [name](QFileDialog* dialog) {
    QLineEdit* edit = FileNameEdit(dialog);
    ASSERT_NE(edit, nullptr);
    edit->clear();
    // Characters past ASCII as a keyboard layout that has them types them.
    for (const QChar c : name) {
      if (c.unicode() < 0x80) {
        QTest::keyClick(edit, c.toLatin1());
      } else {
        QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
      }
    }
    QDialogButtonBox* buttons = Buttons(dialog);
    ASSERT_NE(buttons, nullptr);
    for (QAbstractButton* button : buttons->buttons()) {
      if (buttons->buttonRole(button) == QDialogButtonBox::AcceptRole) button->click();
    }
  });
}

// The row of the list of `dialog`, in its folder, that holds the file whose full name in exact
// bytes is `path`, one that Qt's model leaves out; invalid when the list does not show it within
// 5 s.
inline QModelIndex RowOfExactPath(QFileDialog* dialog, const QByteArray& path) {
  const QTreeView& view = *dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
  const auto& list = dynamic_cast<const FileListModel&>(*view.model());
  QModelIndex found;
  const bool listed = QTest::qWaitFor(
      [&] {
        for (int row = 0; row < list.rowCount(view.rootIndex()); ++row) {
          const QModelIndex index = list.index(row, kNameColumn, view.rootIndex());
          if (list.ExactPath(index) == path) found = index;
        }
        return found.isValid();
      },
      5000);
  return listed ? found : QModelIndex();
}

// The list of `dialog` as it shows it: as icons, or in columns.
inline QAbstractItemView& ShownList(QFileDialog* dialog) {
  return *dialog->findChild<QAbstractItemView*>(dialog->viewMode() == QFileDialog::List
                                                    ? QStringLiteral("listView")
                                                    : QStringLiteral("treeView"));
}

// Clicks `row` in `view`, and returns where. The list takes the focus, as a click that the
// window system brings gives it (QTest's does not).
inline QPoint Click(QAbstractItemView& view, const QModelIndex& row) {
  view.setFocus(Qt::MouseFocusReason);
  view.scrollTo(row);
  const QPoint at = view.visualRect(row).center();
  QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, at);
  return at;
}

// How a file is opened from a file dialog's list.
enum class OpenBy { kDoubleClick, kButton, kReturn };

// Clicks, in the list of a file dialog titled `title`, the file whose full name in exact bytes
// is `path`, checks that the dialog offers it as `shown`, and opens it `by`.
inline ModalStep ClickFile(const QString& title, const QByteArray& path, const QString& shown,
                           OpenBy by) {
  return InFileDialog(title, [=](QFileDialog* dialog) {
    const QModelIndex row = RowOfExactPath(dialog, path);
    ASSERT_TRUE(row.isValid()) << "the list does not show " << path.toHex().toStdString();
    QAbstractItemView& view = ShownList(dialog);
    const QPoint at = Click(view, row);
    EXPECT_EQ(FileNameEdit(dialog)->text(), shown);
    switch (by) {
      case OpenBy::kDoubleClick: QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, at); break;
      case OpenBy::kReturn: QTest::keyClick(&view, Qt::Key_Return); break;
      case OpenBy::kButton:
        for (QAbstractButton* button : Buttons(dialog)->buttons()) {
          if (Buttons(dialog)->buttonRole(button) == QDialogButtonBox::AcceptRole) button->click();
        }
        break;
    }
  });
}

inline ModalStep Cancel(const QString& title) {
  return InFileDialog(title, [](QFileDialog* dialog) { dialog->reject(); });
}

// The error box showing `message`, whose text is the message's line and the closing lines;
// answered with OK.
inline ModalStep ErrorBoxSays(const QString& message) {
  return [=](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    EXPECT_EQ(box->windowTitle(), ExecutableName());
    EXPECT_EQ(box->text(), message + kErrorBoxClosing);
    ASSERT_NE(box->button(QMessageBox::Ok), nullptr);
    box->button(QMessageBox::Ok)->click();
  };
}

// OK goes on and Cancel ends the process, so each case runs in a process of its own that tells
// by its exit status where it ended: kWentOn when ShowingErrors came back, every check passed.
inline constexpr int kWentOn = 42;

// Ends such a process: with kWentOn when every check passed, else with 1 after writing the
// failures to standard error, the one output of the process that its case's failure shows.
[[noreturn]] inline void ExitAfterChecks() {
  const ::testing::TestResult& result =
      *::testing::UnitTest::GetInstance()->current_test_info()->result();
  for (int i = 0; i < result.total_part_count(); ++i) {
    const ::testing::TestPartResult& part = result.GetTestPartResult(i);
    if (part.failed()) {
      std::fprintf(stderr, "%s:%d: %s\n", part.file_name() != nullptr ? part.file_name() : "?",
                   part.line_number(), part.message());
    }
  }
  std::_Exit(::testing::Test::HasFailure() ? 1 : kWentOn);
}

inline void ShowErrorThenExit(const std::function<void()>& failure, ModalStep answer) {
  RunAnswering([&] { ShowingErrors(nullptr, failure); }, {std::move(answer)});
  ExitAfterChecks();
}

// A case in a working folder of its own, with the main window made and shown there.
class WindowInItsFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(work_.isValid());
    ASSERT_TRUE(QDir::setCurrent(work_.path()));
    form_ = std::make_unique<TForm1>();
    form_->show();
  }
  void TearDown() override {
    form_.reset();
    QDir::setCurrent(QDir::tempPath());
  }

  // The absolute name of `name` in the working folder.
  QString Path(const QString& name) const { return work_.filePath(name); }
  // Triggers `action`, answering the modal dialogs it opens with `steps`, and waits on the event
  // loop for the command's end, its file work on the worker included.
  void Run(QAction* action, std::vector<ModalStep> steps) {
    RunAnswering(
        [&] {
          action->trigger();
          EXPECT_TRUE(QTest::qWaitFor([&] { return !form_->Busy(); }, kCommandEndsWithinMs))
              << "the command did not end";
        },
        std::move(steps));
  }

  static constexpr int kCommandEndsWithinMs = 60'000;

  QTemporaryDir work_;
  std::unique_ptr<TForm1> form_;
};

}  // namespace mime64

namespace mime64 {

// --- a fresh copy of the program ---------------------------------------------------------------

// Environment variables, each a name and a value.
using Environment = std::vector<std::pair<QByteArray, QByteArray>>;

// Runs `checks` in a fresh copy of this program with `environment` set in it, and passes when
// every check there passes. The case's fixture is set up anew there; no destructor runs after
// `checks`, which remove what they make.
inline void InAFreshCopy(const Environment& environment, const std::function<void()>& checks) {
  std::vector<std::optional<QByteArray>> saved;
  for (const auto& [name, value] : environment) {
    saved.push_back(qEnvironmentVariableIsSet(name.constData())
                        ? std::optional<QByteArray>(qgetenv(name.constData()))
                        : std::nullopt);
    qputenv(name.constData(), value);
  }
  EXPECT_EXIT(
      {
        checks();
        ExitAfterChecks();
      },
      ::testing::ExitedWithCode(kWentOn), "");
  for (size_t i = 0; i < environment.size(); ++i) {
    if (saved[i]) {
      qputenv(environment[i].first.constData(), *saved[i]);
    } else {
      qunsetenv(environment[i].first.constData());
    }
  }
}

// A screen for a case: its size in pixels, and Qt's scale factor on it.
struct Screen {
  QSize size;
  double scale;
};

inline std::string NameOf(const Screen& screen) {
  return std::to_string(screen.size.width()) + "x" + std::to_string(screen.size.height()) + "At" +
         std::to_string(static_cast<int>(screen.scale));
}
inline void PrintTo(const Screen& screen, std::ostream* os) { *os << NameOf(screen); }

// The environment of Qt's offscreen platform with one screen, `screen`, described in `config`,
// which must stay until the copy that it is for has ended.
inline Environment OnlyScreen(const Screen& screen, QTemporaryFile& config) {
  EXPECT_TRUE(config.open());
  config.write(QStringLiteral("{\"screens\": [{\"name\": \"screen\", \"x\": 0, \"y\": 0, "
                              "\"width\": %1, \"height\": %2, \"logicalDpi\": 96, \"dpr\": 1}]}")
                   .arg(screen.size.width())
                   .arg(screen.size.height())
                   .toUtf8());
  config.close();
  return {{"QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(config.fileName())},
          {"QT_SCALE_FACTOR", QByteArray::number(screen.scale)}};
}

}  // namespace mime64
