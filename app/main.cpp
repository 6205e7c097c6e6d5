// mime64: encodes a file into base64 text and back, copies a file through file streams and
// writes a file of pseudo-random bytes, from one window.
#include <QApplication>
#include <memory>
#include <optional>

#include "app/command_line.h"
#include "app/startup.h"
#include "app/unmain.h"

int main(int argc, char* argv[]) {
  if (const std::optional<int> status = mime64::AnswerCommandLine(argc, argv)) return *status;
  const std::unique_ptr<QApplication> application = mime64::MakeApplication(argc, argv);
  mime64::SetUpApplication(*application);
  mime64::TForm1 Form1;
  Form1.show();
  return QApplication::exec();
}
