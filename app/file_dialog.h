// The window's file dialogs: Qt's own, made in the folder they start in, listing files without
// reading them, those whose names are not UTF-8 too, with sizes and dates in Russian and
// columns wide enough for them.
#pragma once

#include <QString>
#include <string>

class QFileDialog;
class QWidget;

namespace mime64 {

struct FileDialogs {
  QFileDialog* open;
  QFileDialog* save;
};

// An open and a save dialog of `parent`, for one file, a typed name that names no file
// accepted, both starting in `folder`: no folder that Qt remembers from an earlier dialog, of
// this program or another, is opened first. They are made together because each new dialog
// first opens the folder in which the one before it was last.
//
// Their lists show what FileListModel does, in columns wide enough for it, the name taking the
// room left: as a dialog shows, and when it has listed a folder, it widens within its screen
// where it needs to. A file whose name is not UTF-8 is chosen there as any other, by a click, a
// double click or the keys.
FileDialogs MakeFileDialogs(QWidget* parent, const QString& folder);

// The name of the file `chosen` in `dialog`, one of those MakeFileDialogs made, as the system
// takes it: the exact bytes of the file whose name is not UTF-8 that was last picked in its
// list, while the dialog names it as it shows it; else `chosen` in UTF-8, as typed.
std::string SystemName(const QFileDialog& dialog, const QString& chosen);

}  // namespace mime64
