#include "app/file_dialog.h"

#include <QDateTime>
#include <QEvent>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QMimeDatabase>
#include <QScreen>
#include <QSettings>
#include <QStyle>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <algorithm>
#include <memory>

#include "app/data_size.h"
#include "app/on_screen.h"

namespace mime64 {
namespace {

using namespace Qt::Literals::StringLiterals;

// The columns of Qt's file list.
enum Column { kName = 0, kSize = 1, kType = 2, kDate = 3 };

// Qt's list shows sizes and dates in the system's locale, which QLocale::setDefault does not
// reach: these two columns are told again in the window's.
class RussianSizesAndDates final : public QIdentityProxyModel {
 public:
  using QIdentityProxyModel::QIdentityProxyModel;

  QVariant data(const QModelIndex& index, int role) const override {
    if (role == Qt::DisplayRole && (index.column() == kSize || index.column() == kDate)) {
      const auto& files = static_cast<const QFileSystemModel&>(*sourceModel());
      const QModelIndex file = mapToSource(index);
      if (index.column() == kDate) {
        return QLocale().toString(files.lastModified(file), QLocale::ShortFormat);
      }
      if (!files.isDir(file)) return DataSize(files.size(file));
    }
    return QIdentityProxyModel::data(index, role);
  }
};

// The widest size the list shows, and a date as wide as any.
int WidestSize(const QFontMetrics& metrics) {
  int widest = 0;
  for (int unit = 1; unit <= 5; ++unit) {
    widest = std::max(widest, metrics.horizontalAdvance(DataSize((int64_t{1} << 10 * unit) - 1)));
  }
  return widest;
}
QString WideDate() {
  return QLocale().toString(QDateTime(QDate(2000, 12, 28), QTime(20, 58)), QLocale::ShortFormat);
}

// What a dialog's list has of its own: the types by name, and its columns fitted as the
// dialog shows and once a folder is listed.
class FileList final : public QObject {
 public:
  FileList(QFileDialog& dialog, QFileSystemModel& files)
      : QObject(&dialog), dialog_(dialog), view_(*dialog.findChild<QTreeView*>(u"treeView"_s)) {
    dialog.setIconProvider(&types_);
    dialog.setProxyModel(new RussianSizesAndDates(&dialog));
    dialog.installEventFilter(this);
    // The list in columns shows when the dialog does, or when the user asks for it.
    view_.installEventFilter(this);
    connect(&files, &QFileSystemModel::directoryLoaded, this, [this] { Fit(); });
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    // Once the dialog is laid out at its size.
    if (event->type() == QEvent::Show) QTimer::singleShot(0, this, [this] { Fit(); });
    return QObject::eventFilter(watched, event);
  }

 private:
  void Fit() {
    if (!view_.isVisible()) return;
    QHeaderView& header = *view_.header();
    const QFontMetrics metrics = view_.fontMetrics();
    const int padding =
        2 * (view_.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &view_) + 1);
    const int size = std::max(header.sectionSizeHint(kSize), padding + WidestSize(metrics));
    // The widest type that the list shows (public in the view's base class only).
    const int type = std::max(header.sectionSizeHint(kType),
                              static_cast<QAbstractItemView&>(view_).sizeHintForColumn(kType));
    const int date =
        std::max(header.sectionSizeHint(kDate), padding + metrics.horizontalAdvance(WideDate()));
    // A name gets the room of 24 characters at least, the dialog growing for it.
    const int name = std::max(header.sectionSizeHint(kName), 24 * metrics.averageCharWidth());
    const int lacking = name + size + type + date - view_.viewport()->width();
    if (lacking > 0) {
      const QRect room = dialog_.screen()->availableGeometry();
      const int frame = dialog_.frameGeometry().width() - dialog_.width();
      dialog_.resize(std::min(dialog_.width() + lacking, room.width() - frame), dialog_.height());
      dialog_.move(MovedInto(dialog_.frameGeometry(), room).topLeft());
    }
    header.resizeSection(kSize, size);
    header.resizeSection(kType, type);
    header.resizeSection(kDate, date);
    header.resizeSection(kName, std::max(name, view_.viewport()->width() - size - type - date));
  }

  QFileDialog& dialog_;
  QTreeView& view_;
  FileTypesByName types_;
};

QFileDialog* NewFileDialog(QWidget* parent, QFileDialog::AcceptMode mode, const QString& folder) {
  auto* dialog = new QFileDialog(parent, QString(), folder);
  // Before the dialog lists a file: the listing waits for the event loop.
  new FileList(*dialog, *dialog->findChild<QFileSystemModel*>(u"qt_filesystem_model"_s));
  dialog->setAcceptMode(mode);
  dialog->setFileMode(QFileDialog::AnyFile);
  return dialog;
}

}  // namespace

QIcon FileTypesByName::icon(const QFileInfo& info) const {
  if (info.isDir()) return icon(Folder);
  const QMimeType type =
      QMimeDatabase().mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension);
  return QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName(), icon(File)));
}

QString FileTypesByName::type(const QFileInfo& info) const {
  if (info.isDir()) return u"Папка"_s;
  const QMimeType type =
      QMimeDatabase().mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension);
  return type.comment().isEmpty() ? type.name() : type.comment();
}

FileDialogs MakeFileDialogs(QWidget* parent, const QString& folder) {
  // A new dialog opens first the folder in which the last one was: as Qt keeps it in memory, or
  // for the first dialog of a program, as every Qt program keeps it in QtProject.conf. Only
  // then does it open the folder it is made with. Qt is told first that `folder` was the last.
  QSettings remembered(QSettings::UserScope, u"QtProject"_s);
  remembered.setValue(u"FileDialog/lastVisited"_s, QUrl::fromLocalFile(folder));
  return {NewFileDialog(parent, QFileDialog::AcceptOpen, folder),
          NewFileDialog(parent, QFileDialog::AcceptSave, folder)};
}

}  // namespace mime64
