// What a file dialog's list shows of its folders: Qt's file system model, with the types of its
// files told by their names, its sizes and dates in Russian, and the files that Qt's model
// leaves out because their names are not UTF-8.
#pragma once

#include <QByteArray>
#include <QFileIconProvider>
#include <QIdentityProxyModel>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

class QFileSystemModel;

namespace mime64 {

// The icons and types of the files that a file dialog lists, told by their names alone. Qt's
// own provider reads a file whose name does not tell its type, and the window then waits for
// it: for ever on a file that never answers (/proc/kmsg), long on a slow network folder.
class FileTypesByName final : public QFileIconProvider {
 public:
  using QFileIconProvider::icon;
  QIcon icon(const QFileInfo& info) const override;
  QString type(const QFileInfo& info) const override;

  // Those of a file, not a folder, named `name`.
  static QIcon IconOfFile(const QString& name);
  static QString TypeOfFile(const QString& name);
};

// The columns of Qt's file list.
enum FileColumn { kNameColumn = 0, kSizeColumn = 1, kTypeColumn = 2, kDateColumn = 3 };

// Qt's model skips every name that is not UTF-8 (a name in KOI8-R or CP1251 from an old disk or
// archive): such a file could be neither seen nor chosen. This model lists each folder again
// once Qt's has, off the window's thread, and shows those files after the folder's other
// entries, in the order of their names, each undecodable byte of their names as U+FFFD, under the
// same filters; it keeps their names' exact bytes. Folders so named are not shown: the dialog could
// not go into them.
//
// Qt's list also shows sizes and dates in the system's locale, which QLocale::setDefault does
// not reach: they are told here in the window's.
class FileListModel final : public QIdentityProxyModel {
  Q_OBJECT

 public:
  explicit FileListModel(QObject* parent);
  ~FileListModel() override;
  FileListModel(const FileListModel&) = delete;
  FileListModel& operator=(const FileListModel&) = delete;

  // `source` is the dialog's QFileSystemModel; the file dialog sets it.
  void setSourceModel(QAbstractItemModel* source) override;

  // The full name in bytes of the file at `index` where Qt's model left it out; nothing for
  // any other entry.
  std::optional<QByteArray> ExactPath(const QModelIndex& index) const;

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  QModelIndex sibling(int row, int column, const QModelIndex& index) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  bool hasChildren(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QModelIndex mapToSource(const QModelIndex& proxyIndex) const override;
  QModelIndex buddy(const QModelIndex& index) const override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;

 private:
  struct Entry;
  struct Folder;
  struct Listing;

  QFileSystemModel& Files() const;
  // The folder of ours that `source`, a folder of Qt's model, is; null where it has none.
  Folder* FolderAt(const QModelIndex& source) const;
  // The folder of ours that holds `index`, one of our rows; null for any other index.
  Folder* FolderOf(const QModelIndex& index) const;
  const Entry* EntryAt(const QModelIndex& index) const;
  bool Matches(const Entry& entry) const;
  bool Passes(const Entry& entry) const;
  std::vector<int> Shown(const Folder& folder) const;
  void List(const QString& path);
  // Shows what a listing thread has left in `listing_`. A queued signal brings it here, not a
  // functor the thread posts: the listing then passes under the mutex, where the thread
  // sanitizer sees the hand-over that Qt's event queue, not built with it, would hide.
  void Take();
  void Refilter();
  Q_SIGNAL void Listed(QPrivateSignal);

  std::vector<std::unique_ptr<Folder>> folders_;
  std::shared_ptr<Listing> listing_;
  bool listingRuns_ = false;
  QStringList waiting_;  // folders to list once the listing that runs has ended
};

}  // namespace mime64
