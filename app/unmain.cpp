#include "app/unmain.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <memory>
#include <string>

#include "app/error_box.h"
#include "commands/file_commands.h"
#include "ui_unmain.h"

namespace mime64 {
namespace {

constexpr QPoint kWindowPlace{614, 136};
constexpr int kClientWidth = 400;
constexpr int kClientHeight = 304;

// Runs file work under the busy cursor, which goes back on every path, failures included.
template <typename Work>
decltype(auto) WhileBusy(Work&& work) {
  struct BusyCursor {
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
  } busy;
  return work();
}

// A file dialog of the window: Qt's own, one file, a typed name that names no file accepted,
// starting in the working directory.
QFileDialog* NewFileDialog(QWidget* parent, QFileDialog::AcceptMode mode) {
  auto* dialog = new QFileDialog(parent);
  dialog->setAcceptMode(mode);
  dialog->setFileMode(QFileDialog::AnyFile);
  dialog->setDirectory(QDir::currentPath());
  return dialog;
}

// Shows `dialog` modally and returns the file chosen, or an empty name when the user cancels.
// The next showing offers the file chosen, in its folder; cancelling clears the offered name
// and keeps the folder.
QString ChooseFile(QFileDialog& dialog) {
  if (dialog.exec() != QDialog::Accepted) {
    // selectFile() ignores an empty name, so the name is cleared where the dialog shows it.
    if (auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) name->clear();
    return {};
  }
  const QString chosen = dialog.selectedFiles().value(0);
  const QFileInfo file(chosen);
  dialog.setDirectory(file.absolutePath());
  dialog.selectFile(file.fileName());
  return chosen;
}

// A name from a dialog as the system takes it.
std::string SystemName(const QString& name) { return QFile::encodeName(name).toStdString(); }

// Shows bytes as UTF-8 text in one step (no undo history, one layout). Invalid sequences and
// zero bytes, which would end the text in some views, become visible U+FFFD.
void ShowBytes(QPlainTextEdit& memo, const std::string& bytes) {
  QString text = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
  text.replace(QChar(u'\0'), QChar(QChar::ReplacementCharacter));
  memo.setPlainText(text);
}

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
  SD1 = NewFileDialog(this, QFileDialog::AcceptSave);
  SD1->setOption(QFileDialog::DontConfirmOverwrite);
  b64_encode = layout.b64_encode;
  CopyStream = layout.CopyStream;
  OD1 = NewFileDialog(this, QFileDialog::AcceptOpen);
  OD1->setNameFilters({QStringLiteral("Все файлы (*)"), QStringLiteral("Текстовые файлы (*.txt)")});

  // The client area below the menu bar is 400 x 304 whatever height the style gives the bar.
  move(kWindowPlace);
  resize(
      kClientWidth,
      kClientHeight + (MainMenu1->isNativeMenuBar() ? 0 : MainMenu1->heightForWidth(kClientWidth)));

  connect(randfile, &QAction::triggered, this, &TForm1::randfileClick);
  connect(CopyStream, &QAction::triggered, this, &TForm1::CopyStreamClick);
  connect(b64_encode, &QAction::triggered, this, &TForm1::b64_encodeClick);
  connect(decode, &QAction::triggered, this, &TForm1::decodeClick);
  connect(Quit, &QAction::triggered, this, &TForm1::QuitClick);
}

void TForm1::CopyStreamClick() {
  ShowingErrors(this, [this] {
    Memo1->clear();
    OD1->setWindowTitle(QStringLiteral("Выберите файл для копирования"));
    SD1->setWindowTitle(QStringLiteral("Задайте имя для сохраняемого файла"));
    const QString source = ChooseFile(*OD1);
    if (source.isEmpty()) return;
    const QString destination = ChooseFile(*SD1);
    if (destination.isEmpty()) return;
    WhileBusy([&] {
      ShowBytes(*Memo1, CopyReport(CopyFile(SystemName(source), SystemName(destination))));
    });
  });
}

void TForm1::decodeClick() {
  ShowingErrors(this, [this] {
    SD1->setWindowTitle(QStringLiteral("Декодируем OutFile.bbb Задайте имя результата"));
    const QString output = ChooseFile(*SD1);
    if (output.isEmpty()) return;
    // The memo is cleared once both files are open, so a missing OutFile.bbb leaves its text.
    WhileBusy([&] { DecodeFile(SystemName(output), [this] { Memo1->clear(); }); });
  });
}

void TForm1::QuitClick() { QApplication::quit(); }

void TForm1::b64_encodeClick() {
  ShowingErrors(this, [this] {
    OD1->setWindowTitle(QStringLiteral("Выберите файл. Результат: OutFile.bbb"));
    const QString input = ChooseFile(*OD1);
    if (input.isEmpty()) return;
    WhileBusy([&] { EncodeFile(SystemName(input)); });
  });
}

void TForm1::randfileClick() {
  ShowingErrors(this, [this] {
    const std::unique_ptr<TFileStream> file = WhileBusy(CreateRandomFile);
    const QString offered = QStringLiteral("512");
    bool accepted = false;
    QString size = QInputDialog::getText(this, QStringLiteral("Создаем тестовый файл."),
                                         QStringLiteral("Введите размер файла (байт)"),
                                         QLineEdit::Normal, offered, &accepted);
    if (!accepted) size = offered;
    QMessageBox::information(this, ApplicationTitle(),
                             QStringLiteral("Результат: файл TestFile.rnd\n(случайные числа)"));
    WhileBusy([&] { WriteRandomBytes(*file, size.toStdString()); });
  });
}

}  // namespace mime64
