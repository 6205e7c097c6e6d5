#include "app/unmain.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDir>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QScopedValueRollback>
#include <QScreen>
#include <QShortcut>
#include <QWindow>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/copy_report.h"
#include "app/error_box.h"
#include "app/file_dialog.h"
#include "app/on_screen.h"
#include "app/running_command.h"
#include "commands/file_commands.h"
#include "platform/stop_request.h"
#include "ui_unmain.h"

namespace mime64 {
namespace {

using namespace Qt::Literals::StringLiterals;

// The window's place and the size of its client area, the memo's margins in it being the
// layout's (unmain.ui): the height of the menu bar above depends on the style.
constexpr QPoint kWindowPlace{614, 136};
constexpr int kClientWidth = 400;
constexpr int kClientHeight = 304;

// The width that shows the caption of `window` whole in a title bar: the caption in bold, as
// most window managers draw it, beside their icon and three buttons.
int CaptionRoom(const QWidget& window) {
  constexpr int kTitleBarOwn = 160;
  QFont bold = window.font();
  bold.setBold(true);
  return QFontMetrics(bold).horizontalAdvance(window.windowTitle()) + kTitleBarOwn;
}

// Shows `dialog` modally with `title` and returns the file chosen, or an empty name when the
// user cancels. The next showing offers the file chosen, in its folder; cancelling clears the
// offered name and keeps the folder.
QString ChooseFile(QFileDialog& dialog, const QString& title) {
  dialog.setWindowTitle(title);
  const bool accepted = dialog.exec() == QDialog::Accepted;
  auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  // Return in the list that completes the typed name accepts the dialog but leaves the list,
  // a window of its own, on the screen until the next click (Qt's QCompleter): the dialog is
  // only hidden, being kept for its memory.
  if (name != nullptr && name->completer() != nullptr) name->completer()->popup()->hide();
  if (!accepted) {
    // selectFile() ignores an empty name, so the name is cleared where the dialog shows it.
    if (name != nullptr) name->clear();
    return {};
  }
  QString chosen = dialog.selectedFiles().value(0);
  const QFileInfo file(chosen);
  dialog.setDirectory(file.absolutePath());
  dialog.selectFile(file.fileName());
  return chosen;
}

// A name from a dialog as the progress dialog shows it: the file's own name, without its folder.
QString ShortName(const QString& name) { return QFileInfo(name).fileName(); }

// What the window says of each command (see CommandWords).
CommandWords EncodeWords() {
  return {u"Кодирую %1 в %2"_s, u"Закодировано"_s, u"Кодирование отменено"_s,
          u"Не удалось закодировать"_s};
}
CommandWords DecodeWords() {
  return {u"Декодирую %1 в %2"_s, u"Декодировано"_s, u"Декодирование отменено"_s,
          u"Не удалось декодировать"_s};
}
CommandWords CopyWords() {
  return {u"Копирую %1 в %2"_s, u"Скопировано"_s, u"Копирование отменено"_s,
          u"Не удалось скопировать"_s};
}
CommandWords RandomFileWords() {
  return {u"Записываю %1"_s, u"Записано"_s, u"Запись отменена"_s, u"Не удалось записать"_s};
}

// Shows bytes as UTF-8 text in one step (no undo history, one layout). Invalid sequences and
// zero bytes, which would end the text in some views, become visible U+FFFD.
//
// A long run of characters with no place to break a line at a word (base64 text, binary bytes)
// takes Qt's word wrapping time that grows with the square of its length; such text is wrapped
// anywhere instead, which lays it out at once and looks the same.
void ShowBytes(QPlainTextEdit& memo, const std::string& bytes) {
  QString text = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
  text.replace(QChar(u'\0'), QChar(QChar::ReplacementCharacter));
  constexpr qsizetype kLongestWord = 1000;
  qsizetype run = 0;
  bool longRun = false;
  for (const QChar c : text) {
    run = c.isSpace() ? 0 : run + 1;
    longRun = longRun || run > kLongestWord;
  }
  memo.setWordWrapMode(longRun ? QTextOption::WrapAnywhere
                               : QTextOption::WrapAtWordBoundaryOrAnywhere);
  memo.setPlainText(text);
}

// The random file's size that the size box offers, and takes when cancelled.
constexpr char kOfferedRandomFileSize[] = "512";

// The files that a command's first step holds for its second: the second lets them go on the
// worker's thread, whatever happens, for they are the disk's.
template <class Files>
using HeldFiles = std::shared_ptr<std::unique_ptr<Files>>;

}  // namespace

TForm1::TForm1(QWidget* parent) : QMainWindow(parent) {
  Ui::TForm1 layout;
  layout.setupUi(this);
  MainMenu1 = layout.MainMenu1;
  Memo1 = layout.Memo1;
  MenuItem1 = layout.MenuItem1;
  decode = layout.decode;
  randfile = layout.randfile;
  Quit = layout.Quit;
  b64_encode = layout.b64_encode;
  CopyStream = layout.CopyStream;
  // What a screen reader says of the window: its caption without the spaces that set it off in
  // a title bar.
  setAccessibleName(windowTitle().trimmed());

  // The client area below the menu bar is 400 x 304 whatever height the style gives the bar.
  const QSize laidOut(
      kClientWidth,
      kClientHeight + (MainMenu1->isNativeMenuBar() ? 0 : MainMenu1->heightForWidth(kClientWidth)));
  // At its place where its screen has room for it there, frame and all. The platform's window,
  // made now rather than when it shows, knows the frame where the platform draws it; on X11
  // the window manager adds the frame later, and keeps windows on the screen itself.
  const QScreen* screen = QGuiApplication::screenAt(kWindowPlace);
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  create();
  const QMargins frame = windowHandle()->frameMargins();
  const QRect placed =
      MovedInto(QRect(kWindowPlace, laidOut.grownBy(frame)), screen->availableGeometry());
  move(placed.topLeft());
  resize(placed.size().shrunkBy(frame));

  // "Файл" from the keyboard in any layout: F10, as on GNOME and KDE, and Alt with the key
  // that bears "Ф" (see eventFilter), as well as the mnemonic Alt+Ф of a Russian layout.
  connect(new QShortcut(QKeySequence(Qt::Key_F10), this), &QShortcut::activated, this,
          &TForm1::OpenFileMenu);
  QApplication::instance()->installEventFilter(this);
  // Over the menu bar too (see TakeDrag).
  setAcceptDrops(true);

  connect(randfile, &QAction::triggered, this, &TForm1::randfileClick);
  connect(CopyStream, &QAction::triggered, this, &TForm1::CopyStreamClick);
  connect(b64_encode, &QAction::triggered, this, &TForm1::b64_encodeClick);
  connect(decode, &QAction::triggered, this, &TForm1::decodeClick);
  connect(Quit, &QAction::triggered, this, &TForm1::QuitClick);
}

void TForm1::OpenFileMenu() { MainMenu1->setActiveAction(MenuItem1->menuAction()); }

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  // The key by its place, not by its character: Qt's keyboards on Linux (xcb, Wayland, libinput)
  // tell the XKB key code, which is 38 for the key that bears "Ф" in the Russian layout ("A" in
  // the US one).
  constexpr quint32 kKeyBearingF = 38;
  if (event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<const QKeyEvent*>(event);
    const auto* widget = qobject_cast<const QWidget*>(watched);
    if (key->modifiers() == Qt::AltModifier && key->nativeScanCode() == kKeyBearingF &&
        widget != nullptr && widget->window() == this) {
      OpenFileMenu();
      return true;
    }
  }
  // A file's drag over any part of the window, the memo included, whose own drop of text it
  // takes the place of.
  const bool dragged = event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove ||
                       event->type() == QEvent::Drop;
  const auto* widget = qobject_cast<const QWidget*>(watched);
  if (dragged && widget != nullptr && widget->window() == this &&
      static_cast<QDropEvent*>(event)->mimeData()->hasUrls()) {
    TakeDrag(*static_cast<QDropEvent*>(event));
    return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

void TForm1::TakeDrag(QDropEvent& drag) {
  // Each drag asks anew: a name may have changed its kind since the last.
  if (drag.type() == QEvent::DragEnter) dragged_ = DraggedFile();
  const DraggedFile::Brought brought = dragged_.Of(*drag.mimeData());
  // The enter of one local name is taken while its kind is being found out: the window hears of
  // a drag's moves only once it has taken its enter, and answers each.
  const bool taken =
      brought.what == DraggedFile::Brought::kFile ||
      (brought.what == DraggedFile::Brought::kAsked && drag.type() == QEvent::DragEnter);
  // A copy, never a move: the source must not remove the file.
  if (Busy() || !taken || !drag.possibleActions().testFlag(Qt::CopyAction)) {
    drag.ignore();
    return;
  }
  drag.setDropAction(Qt::CopyAction);
  drag.accept();
  if (drag.type() != QEvent::Drop) return;
  ShowingErrors(this, [&] {
    Encode(ShortName(QFile::decodeName(brought.name)), brought.name.toStdString());
  });
}

QFileDialog& TForm1::OpenDialog() {
  MakeDialogs();
  return *OD1;
}

QFileDialog& TForm1::SaveDialog() {
  MakeDialogs();
  return *SD1;
}

void TForm1::MakeDialogs() {
  if (OD1 != nullptr) return;
  const FileDialogs dialogs = MakeFileDialogs(this, QDir::currentPath());
  OD1 = dialogs.open;
  OD1->setNameFilters({QStringLiteral("Все файлы (*)"), QStringLiteral("Текстовые файлы (*.txt)")});
  SD1 = dialogs.save;
  SD1->setOption(QFileDialog::DontConfirmOverwrite);
}

TForm1::~TForm1() = default;

RunningCommand& TForm1::StartCommand(const CommandWords& words, const QStringList& names) {
  running_ = std::make_unique<RunningCommand>(this, words, names, [this] { EndWithTheWork(); });
  return *running_;
}

void TForm1::EndCommand(const std::exception_ptr& failure, const std::function<void()>& succeeded) {
  running_->End(failure);
  if (ending_) {
    running_.reset();
    QApplication::quit();
    return;
  }
  ShowingErrors(this, [&] {
    if (failure) std::rethrow_exception(failure);
    if (succeeded) succeeded();
  });
  running_.reset();
}

void TForm1::EndWithTheWork() {
  ending_ = true;
  // A question the command asks meanwhile (the size box) takes its default as it goes.
  for (QWidget* window : QApplication::topLevelWidgets()) window->hide();
  running_->Cancel();
}

void TForm1::CopyStreamClick() {
  if (Busy()) return;
  ShowingErrors(this, [this] {
    Memo1->clear();
    QString source;
    QString destination;
    {
      const QScopedValueRollback choosing(choosing_, true);
      source = ChooseFile(OpenDialog(), QStringLiteral("Выберите файл для копирования"));
      if (source.isEmpty()) return;
      destination = ChooseFile(SaveDialog(), QStringLiteral("Задайте имя для сохраняемого файла"));
    }
    if (destination.isEmpty()) return;
    auto copy = std::make_shared<CopyResult>();
    StartCommand(CopyWords(), {ShortName(source), ShortName(destination)})
        .Run([copy, from = SystemName(*OD1, source), to = SystemName(*SD1, destination)](
                 const Progress& progress) { *copy = CopyFile(from, to, progress); },
             [this, copy](const std::exception_ptr& failure) {
               EndCommand(failure, [&] { ShowBytes(*Memo1, CopyReport(*copy)); });
             });
  });
}

void TForm1::decodeClick() {
  if (Busy()) return;
  ShowingErrors(this, [this] {
    QString output;
    {
      const QScopedValueRollback choosing(choosing_, true);
      output =
          ChooseFile(SaveDialog(), u"Декодируем %1 Задайте имя результата"_s.arg(kEncodedFileName));
    }
    if (output.isEmpty()) return;
    auto held = std::make_shared<std::unique_ptr<HeldDecode>>();
    StartCommand(DecodeWords(), {kEncodedFileName, ShortName(output)})
        .Run([held, name = SystemName(*SD1, output)](
                 const Progress&) { *held = std::make_unique<HeldDecode>(name); },
             [this, held](const std::exception_ptr& failure) {
               if (failure) return EndCommand(failure);
               // Once both files are held, so that a missing OutFile.bbb leaves the memo's text.
               Memo1->clear();
               running_->Run(
                   [held](const Progress& progress) {
                     const std::unique_ptr<HeldDecode> files = std::move(*held);
                     HeedStopRequest();
                     files->Decode(progress);
                   },
                   [this](const std::exception_ptr& failure) { EndCommand(failure); });
             });
  });
}

void TForm1::QuitClick() {
  // Work in course is cancelled first, as by "Отмена": the program ends once it has unwound,
  // leaving the earlier output.
  if (running_) {
    EndWithTheWork();
    return;
  }
  QApplication::quit();
}

void TForm1::closeEvent(QCloseEvent* event) {
  // The program ends with its window, as it would once the last window closed; during work,
  // once the work has unwound.
  if (running_) {
    event->ignore();
    EndWithTheWork();
    return;
  }
  QApplication::quit();
  QMainWindow::closeEvent(event);
}

void TForm1::b64_encodeClick() {
  if (Busy()) return;
  ShowingErrors(this, [this] {
    QString input;
    {
      const QScopedValueRollback choosing(choosing_, true);
      input = ChooseFile(OpenDialog(), u"Выберите файл. Результат: %1"_s.arg(kEncodedFileName));
    }
    if (input.isEmpty()) return;
    Encode(ShortName(input), SystemName(*OD1, input));
  });
}

void TForm1::Encode(const QString& shown, const std::string& name) {
  StartCommand(EncodeWords(), {shown, kEncodedFileName})
      .Run([name](const Progress& progress) { EncodeFile(name, progress); },
           [this](const std::exception_ptr& failure) { EndCommand(failure); });
}

void TForm1::randfileClick() {
  if (Busy()) return;
  // The questions come once TestFile.rnd is held, the work's cursor and progress after them.
  auto held = std::make_shared<std::unique_ptr<HeldRandomFile>>();
  StartCommand(RandomFileWords(), {kRandomFileName})
      .Run([held](const Progress&) { *held = std::make_unique<HeldRandomFile>(); },
           [this, held](const std::exception_ptr& failure) {
             if (failure) return EndCommand(failure);
             std::string size = kOfferedRandomFileSize;
             running_->Ask([&] { size = AskRandomFileSize(); });
             running_->Ask([this] {
               QMessageBox::information(
                   this, ApplicationTitle(),
                   u"Результат: файл %1\n(случайные числа)"_s.arg(kRandomFileName));
             });
             running_->Run(
                 [held, size](const Progress& progress) {
                   const std::unique_ptr<HeldRandomFile> file = std::move(*held);
                   HeedStopRequest();
                   file->Write(size, progress);
                 },
                 [this](const std::exception_ptr& failure) { EndCommand(failure); });
           });
}

std::string TForm1::AskRandomFileSize() {
  QInputDialog box(this);
  box.setWindowTitle(QStringLiteral("Создаем тестовый файл."));
  box.setLabelText(QStringLiteral("Введите размер файла (байт)"));
  box.setTextValue(QString::fromLatin1(kOfferedRandomFileSize));
  // The box's layout sets its width from what it holds: the field gets the room.
  if (auto* field = box.findChild<QLineEdit*>()) field->setMinimumWidth(CaptionRoom(box));
  return box.exec() == QDialog::Accepted ? box.textValue().toStdString() : kOfferedRandomFileSize;
}

}  // namespace mime64
