#include "app/file_dialog.h"

#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMouseEvent>
#include <QScreen>
#include <QSettings>
#include <QStyle>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <algorithm>
#include <array>
#include <optional>

#include "app/data_size.h"
#include "app/file_list_model.h"
#include "app/on_screen.h"

namespace mime64 {
namespace {

using namespace Qt::Literals::StringLiterals;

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

// A file of a list that Qt's model leaves out, as last picked there: its full name as the
// dialog shows it, and in its exact bytes.
struct Pick {
  QString shown;
  QByteArray exact;
};

// What a dialog's list has of its own: its model, its columns fitted as the dialog shows and
// once a folder is listed, and the choice of the files that Qt's model leaves out.
class FileList final : public QObject {
 public:
  FileList(QFileDialog& dialog, QFileSystemModel& files)
      : QObject(&dialog),
        dialog_(dialog),
        view_(*dialog.findChild<QTreeView*>(u"treeView"_s)),
        views_{&view_, dialog.findChild<QListView*>(u"listView"_s)},
        name_(*dialog.findChild<QLineEdit*>(u"fileNameEdit"_s)),
        model_(*new FileListModel(&dialog)) {
    dialog.setIconProvider(&types_);
    dialog.setProxyModel(&model_);
    dialog.installEventFilter(this);
    // The list in columns shows when the dialog does, or when the user asks for it.
    for (QAbstractItemView* view : views_) {
      view->installEventFilter(this);
      view->viewport()->installEventFilter(this);
    }
    connect(&files, &QFileSystemModel::directoryLoaded, this, [this] { Fit(); });
    // Both views share the selection, made with the model.
    connect(view_.selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { Selected(); });
  }

  std::optional<QByteArray> ExactName(const QString& chosen) const {
    if (pick_ && QDir::cleanPath(chosen) == pick_->shown) return pick_->exact;
    return std::nullopt;
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::Show:
        // Once the dialog is laid out at its size.
        if (watched == &dialog_ || watched == &view_) {
          QTimer::singleShot(0, this, [this] { Fit(); });
        }
        break;
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseButtonRelease:
        for (QAbstractItemView* view : views_) {
          const auto& mouse = static_cast<const QMouseEvent&>(*event);
          const bool opens = event->type() == QEvent::MouseButtonDblClick ||
                             view->style()->styleHint(QStyle::SH_ItemView_ActivateItemOnSingleClick,
                                                      nullptr, view);
          if (watched == view->viewport() && mouse.button() == Qt::LeftButton && opens &&
              Open(view->indexAt(mouse.position().toPoint()))) {
            return true;
          }
        }
        break;
      case QEvent::KeyPress:
        for (QAbstractItemView* view : views_) {
          const int key = static_cast<const QKeyEvent&>(*event).key();
          if (watched == view && (key == Qt::Key_Return || key == Qt::Key_Enter) &&
              Open(view->currentIndex())) {
            return true;
          }
        }
        break;
      default: break;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  // Picks the file at `index` where it is one that Qt's model leaves out.
  bool Picked(const QModelIndex& index) {
    const std::optional<QByteArray> exact = model_.ExactPath(index);
    if (!exact) return false;
    pick_ = Pick{QDir::cleanPath(index.data(QFileSystemModel::FilePathRole).toString()), *exact};
    return true;
  }

  // Where the selection is one such file, its name is offered, as Qt's dialog offers those of
  // its model; another selection unpicks it, none leaves it picked.
  void Selected() {
    const QModelIndexList rows = view_.selectionModel()->selectedRows();
    if (rows.isEmpty()) return;
    if (rows.size() != 1 || !Picked(rows.first())) {
      pick_.reset();
      return;
    }
    if (!name_.hasFocus() && name_.isVisible()) name_.setText(rows.first().data().toString());
  }

  // Qt's dialog would take a file that its model does not have for "My Computer" and go there:
  // such a file, opened by a double click, the key Return or a single click where the desktop
  // opens with one, is chosen instead.
  bool Open(const QModelIndex& index) {
    if (!Picked(index)) return false;
    name_.setText(index.siblingAtColumn(kNameColumn).data().toString());
    // (QFileDialog's own accept() is protected; QDialog's calls it.)
    static_cast<QDialog&>(dialog_).accept();
    return true;
  }

  void Fit() {
    if (!view_.isVisible()) return;
    QHeaderView& header = *view_.header();
    const QFontMetrics metrics = view_.fontMetrics();
    const int padding =
        2 * (view_.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &view_) + 1);
    const int size = std::max(header.sectionSizeHint(kSizeColumn), padding + WidestSize(metrics));
    // The widest type that the list shows (public in the view's base class only).
    const int type =
        std::max(header.sectionSizeHint(kTypeColumn),
                 static_cast<QAbstractItemView&>(view_).sizeHintForColumn(kTypeColumn));
    const int date = std::max(header.sectionSizeHint(kDateColumn),
                              padding + metrics.horizontalAdvance(WideDate()));
    // A name gets the room of 24 characters at least, the dialog growing for it.
    const int name = std::max(header.sectionSizeHint(kNameColumn), 24 * metrics.averageCharWidth());
    const int lacking = name + size + type + date - view_.viewport()->width();
    if (lacking > 0) {
      const QRect room = dialog_.screen()->availableGeometry();
      const int frame = dialog_.frameGeometry().width() - dialog_.width();
      dialog_.resize(std::min(dialog_.width() + lacking, room.width() - frame), dialog_.height());
      dialog_.move(MovedInto(dialog_.frameGeometry(), room).topLeft());
    }
    header.resizeSection(kSizeColumn, size);
    header.resizeSection(kTypeColumn, type);
    header.resizeSection(kDateColumn, date);
    header.resizeSection(kNameColumn,
                         std::max(name, view_.viewport()->width() - size - type - date));
  }

  QFileDialog& dialog_;
  QTreeView& view_;
  const std::array<QAbstractItemView*, 2> views_;  // in columns, and as icons
  QLineEdit& name_;
  FileListModel& model_;
  FileTypesByName types_;
  std::optional<Pick> pick_;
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

FileDialogs MakeFileDialogs(QWidget* parent, const QString& folder) {
  // A new dialog opens first the folder in which the last one was: as Qt keeps it in memory, or
  // for the first dialog of a program, as every Qt program keeps it in QtProject.conf. Only
  // then does it open the folder it is made with. Qt is told first that `folder` was the last.
  QSettings remembered(QSettings::UserScope, u"QtProject"_s);
  remembered.setValue(u"FileDialog/lastVisited"_s, QUrl::fromLocalFile(folder));
  return {NewFileDialog(parent, QFileDialog::AcceptOpen, folder),
          NewFileDialog(parent, QFileDialog::AcceptSave, folder)};
}

std::string SystemName(const QFileDialog& dialog, const QString& chosen) {
  for (const QObject* child : dialog.children()) {
    if (const auto* list = dynamic_cast<const FileList*>(child)) {
      if (const std::optional<QByteArray> exact = list->ExactName(chosen)) {
        return exact->toStdString();
      }
    }
  }
  return chosen.toUtf8().toStdString();
}

}  // namespace mime64
