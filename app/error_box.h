// The error box, and the guard that shows it for whatever a command of the window raises.
#pragma once

#include <QString>
#include <functional>
#include <memory>

class QMessageBox;
class QWidget;

namespace mime64 {

// The caption of the program's message boxes: the application's title, which the program
// never sets, so that it is the executable's name.
QString ApplicationTitle();

// The error box for a failure with `message`: a critical icon, the application's title, the
// message with a closing period and the two lines that name the buttons, then OK (go on,
// also on Escape) and Cancel (end the program). The buttons keep their English names because
// the text names them. A name too long for the box's width wraps anywhere.
std::unique_ptr<QMessageBox> MakeErrorBox(const QString& message, QWidget* parent);

// Runs `command` and lets no exception out of it: one it raises is shown modally in the error
// box, after which OK returns and Cancel ends the process at once with exit status 0; before
// the box, standard error gets "<title>: " and its FailureLine, the system's reason with the
// full path where it told one. A command the user cancelled (Cancelled) shows nothing.
void ShowingErrors(QWidget* parent, const std::function<void()>& command);

}  // namespace mime64
