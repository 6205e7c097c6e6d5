// The main window: the menu bar with the commands, and the memo in which the copy command
// shows what it copied. TForm1, Memo1, OD1, SD1 and the handlers keep the names that the
// program's description of its window gives them.
#pragma once

#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "app/dragged_file.h"

class QAction;
class QDropEvent;
class QFileDialog;
class QMenu;
class QMenuBar;
class QPlainTextEdit;

namespace mime64 {

class RunningCommand;
struct CommandWords;

class TForm1 : public QMainWindow {
  Q_OBJECT

 public:
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  // Whether a command is in course, from its menu item to its end: no other starts meanwhile.
  bool Busy() const { return choosing_ || running_ != nullptr; }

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
  // The commands of the menu. Each asks its questions, then runs its file work on a worker and
  // returns; the work's end shows its failure in the error box. None lets an exception out, and
  // none starts while another command is in course.
  void CopyStreamClick();
  void decodeClick();
  void QuitClick();
  void b64_encodeClick();
  void randfileClick();

 protected:
  // Closing the window during work cancels it and ends the program once the work has unwound,
  // as Quit does.
  void closeEvent(QCloseEvent* event) override;
  // Alt with the key that bears "Ф", in whatever layout, opens "Файл"; drags of files over the
  // window go to TakeDrag.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void OpenFileMenu();
  // OD1 and SD1, made together on the first use of either.
  QFileDialog& OpenDialog();
  QFileDialog& SaveDialog();
  void MakeDialogs();

  // A drag over the window, or its drop: one local file (see DraggedFile) is taken as a copy,
  // and its drop encodes it as "Кодирую (base64)" does once that file is chosen. Anything else
  // (several files, a folder, a remote address), or any drag while a command is in course, is
  // refused, and a drop of it starts nothing.
  void TakeDrag(QDropEvent& drag);
  // The encode command's work, on the file `name`, which the window shows as `shown`.
  void Encode(const QString& shown, const std::string& name);
  // Starts the file work of a command that `words` and `names` say: its first step is to be run
  // on what this returns.
  RunningCommand& StartCommand(const CommandWords& words, const QStringList& names);
  // Ends the command in course, whose last step threw `failure` (or nothing): shows the failure
  // in the error box, else runs `succeeded`; or ends the program where it is to end.
  void EndCommand(const std::exception_ptr& failure, const std::function<void()>& succeeded = {});
  // The program ends once the work has unwound: the windows go at once.
  void EndWithTheWork();
  // The random file's size box: the size typed, or the one offered.
  std::string AskRandomFileSize();

  DraggedFile dragged_;
  bool choosing_ = false;  // a command's dialogs are open
  std::unique_ptr<RunningCommand> running_;
  bool ending_ = false;  // the program ends with the work
};

}  // namespace mime64
