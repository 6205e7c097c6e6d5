// The window's file dialogs: Qt's own, made in the folder they start in, listing files without
// reading them, with sizes and dates in Russian and columns wide enough for them.
#pragma once

#include <QFileIconProvider>
#include <QString>

class QFileDialog;
class QWidget;

namespace mime64 {

// The icons and types of the files that a file dialog lists, told by their names alone. Qt's
// own provider reads a file whose name does not tell its type, and the window then waits for
// it: for ever on a file that never answers (/proc/kmsg), long on a slow network folder.
class FileTypesByName final : public QFileIconProvider {
 public:
  using QFileIconProvider::icon;
  QIcon icon(const QFileInfo& info) const override;
  QString type(const QFileInfo& info) const override;
};

struct FileDialogs {
  QFileDialog* open;
  QFileDialog* save;
};

// An open and a save dialog of `parent`, for one file, a typed name that names no file
// accepted, both starting in `folder`: no folder that Qt remembers from an earlier dialog, of
// this program or another, is opened first. They are made together because each new dialog
// first opens the folder in which the one before it was last.
//
// Their lists name the files' types by FileTypesByName, and show sizes and dates in Russian,
// in columns wide enough for them, the name taking the room left: as a dialog shows, and when
// it has listed a folder, it widens within its screen where it needs to.
FileDialogs MakeFileDialogs(QWidget* parent, const QString& folder);

}  // namespace mime64
