// The main window: the menu bar with the commands, and the memo in which the copy command
// shows what it copied. TForm1, Memo1, OD1, SD1 and the handlers keep the names that the
// program's description of its window gives them.
#pragma once

#include <QMainWindow>

class QAction;
class QFileDialog;
class QMenu;
class QMenuBar;
class QPlainTextEdit;

namespace mime64 {

class TForm1 : public QMainWindow {
  Q_OBJECT

 public:
  explicit TForm1(QWidget* parent = nullptr);

  // The components, built from unmain.ui (the dialogs in code); the window owns them. The
  // dialogs remember the last file chosen in them, which is all the state the window keeps;
  // they are made when a command first needs one (null until then), so that the window opens
  // sooner.
  QMenuBar* MainMenu1;
  QPlainTextEdit* Memo1;
  QMenu* MenuItem1;
  QAction* decode;
  QAction* randfile;
  QAction* Quit;
  QFileDialog* SD1 = nullptr;
  QAction* b64_encode;
  QAction* CopyStream;
  QFileDialog* OD1 = nullptr;

 public slots:
  // The commands of the menu. Each runs to its end, dialogs included, and lets no exception
  // out: a failure is shown in the error box.
  void CopyStreamClick();
  void decodeClick();
  void QuitClick();
  void b64_encodeClick();
  void randfileClick();

 protected:
  // Closing the window during work cancels it and ends the program, as Quit does.
  void closeEvent(QCloseEvent* event) override;
  // Alt with the key that bears "Ф", in whatever layout, opens "Файл".
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void OpenFileMenu();
  // OD1 and SD1, made together on the first use of either.
  QFileDialog& OpenDialog();
  QFileDialog& SaveDialog();
  void MakeDialogs();
};

}  // namespace mime64
