#include "app/file_list_model.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileSystemModel>
#include <QLocale>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <algorithm>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "app/data_size.h"
#include "platform/folder_entries.h"

namespace mime64 {

using namespace Qt::Literals::StringLiterals;

QIcon FileTypesByName::icon(const QFileInfo& info) const {
  return info.isDir() ? icon(Folder) : IconOfFile(info.fileName());
}

QString FileTypesByName::type(const QFileInfo& info) const {
  return info.isDir() ? u"Папка"_s : TypeOfFile(info.fileName());
}

QIcon FileTypesByName::IconOfFile(const QString& name) {
  const QMimeType type = QMimeDatabase().mimeTypeForFile(name, QMimeDatabase::MatchExtension);
  return QIcon::fromTheme(type.iconName(),
                          QIcon::fromTheme(type.genericIconName(), FileTypesByName().icon(File)));
}

QString FileTypesByName::TypeOfFile(const QString& name) {
  const QMimeType type = QMimeDatabase().mimeTypeForFile(name, QMimeDatabase::MatchExtension);
  return type.comment().isEmpty() ? type.name() : type.comment();
}

// A file that Qt's model leaves out, as the list shows it.
struct FileListModel::Entry {
  QByteArray name;  // its exact bytes
  QString shown;    // its name with U+FFFD for each byte that is not UTF-8
  FolderEntry::Kind kind;
  int64_t size;
  int64_t modifiedMs;  // since the epoch: a time of day is made on the window's thread
  QString type;
  QIcon icon;

  bool operator==(const Entry& other) const {
    return name == other.name && kind == other.kind && size == other.size &&
           modifiedMs == other.modifiedMs;
  }
};

// A folder of Qt's model that holds such files.
struct FileListModel::Folder {
  QPersistentModelIndex source;
  QString path;  // as Qt's model names it
  std::vector<Entry> entries;
  std::vector<int> shown;  // those of `entries` that the filters let through, in order
};

// The link between the model and the threads that list its folders: a thread hands its
// listing to the model only while the model is there.
struct FileListModel::Listing {
  std::mutex mutex;
  FileListModel* model;
  QString path;  // of the folder last listed
  std::vector<Entry> entries;
};

FileListModel::FileListModel(QObject* parent)
    : QIdentityProxyModel(parent), listing_(std::make_shared<Listing>()) {
  listing_->model = this;
  connect(this, &FileListModel::Listed, this, &FileListModel::Take, Qt::QueuedConnection);
}

FileListModel::~FileListModel() {
  const std::lock_guard lock(listing_->mutex);
  listing_->model = nullptr;
}

void FileListModel::setSourceModel(QAbstractItemModel* source) {
  // Qt's model applies a change of its filters in a change of layout, in which its rows come
  // and go: ours follow before the change is passed on, so that the views see both together.
  connect(source, &QAbstractItemModel::layoutChanged, this, &FileListModel::Refilter);
  QIdentityProxyModel::setSourceModel(source);
  // Once Qt's model has listed a folder, anew too when the folder has changed.
  connect(&Files(), &QFileSystemModel::directoryLoaded, this, &FileListModel::List);
}

QFileSystemModel& FileListModel::Files() const {
  return static_cast<QFileSystemModel&>(*sourceModel());
}

FileListModel::Folder* FileListModel::FolderAt(const QModelIndex& source) const {
  if (!source.isValid()) return nullptr;
  for (const auto& folder : folders_) {
    if (folder->source.isValid() && folder->source == source) return folder.get();
  }
  return nullptr;
}

FileListModel::Folder* FileListModel::FolderOf(const QModelIndex& index) const {
  if (!index.isValid() || index.model() != this) return nullptr;
  for (const auto& folder : folders_) {
    if (folder.get() == index.internalPointer()) return folder.get();
  }
  return nullptr;
}

const FileListModel::Entry* FileListModel::EntryAt(const QModelIndex& index) const {
  const Folder* folder = FolderOf(index);
  if (folder == nullptr) return nullptr;
  const size_t row = index.row() - Files().rowCount(folder->source);
  return row < folder->shown.size() ? &folder->entries[folder->shown[row]] : nullptr;
}

std::optional<QByteArray> FileListModel::ExactPath(const QModelIndex& index) const {
  const Entry* entry = EntryAt(index);
  if (entry == nullptr) return std::nullopt;
  QByteArray path = QFile::encodeName(FolderOf(index)->path);
  if (!path.endsWith('/')) path += '/';
  return path + entry->name;
}

// Qt's name filters ("*.txt"), as its model applies them.
bool FileListModel::Matches(const Entry& entry) const {
  const QStringList patterns = Files().nameFilters();
  const Qt::CaseSensitivity cases =
      Files().filter().testFlag(QDir::CaseSensitive) ? Qt::CaseSensitive : Qt::CaseInsensitive;
  return patterns.isEmpty() || std::any_of(patterns.begin(), patterns.end(), [&](const QString& p) {
           return entry.shown.contains(QRegularExpression::fromWildcard(p, cases));
         });
}

// Qt's other filters: hidden files, and what is neither a file nor a folder.
bool FileListModel::Passes(const Entry& entry) const {
  const QDir::Filters filter = Files().filter();
  switch (entry.kind) {
    case FolderEntry::Kind::kFolder: return false;
    case FolderEntry::Kind::kFile:
      if (!filter.testFlag(QDir::Files)) return false;
      break;
    case FolderEntry::Kind::kOther:
      if (!filter.testFlag(QDir::System)) return false;
      break;
  }
  if (!filter.testFlag(QDir::Hidden) && entry.shown.startsWith(u'.')) return false;
  return Files().nameFilterDisables() || Matches(entry);
}

std::vector<int> FileListModel::Shown(const Folder& folder) const {
  std::vector<int> shown;
  for (size_t i = 0; i < folder.entries.size(); ++i) {
    if (Passes(folder.entries[i])) shown.push_back(static_cast<int>(i));
  }
  return shown;
}

void FileListModel::List(const QString& path) {
  if (listingRuns_) {
    if (!waiting_.contains(path)) waiting_ << path;
    return;
  }
  // A folder on a network or a slow disk may take long to list: never on the window's thread.
  // The thread is left to end by itself, so that one that waits on a dead mount does not keep
  // the program from ending.
  try {
    std::thread([listing = listing_, path, folder = QFile::encodeName(path).toStdString()] {
      std::vector<FolderEntry> found = FolderEntries(folder, [](std::string_view name) {
        return !QByteArrayView(name.data(), static_cast<qsizetype>(name.size())).isValidUtf8();
      });
      std::vector<Entry> entries;
      for (FolderEntry& file : found) {
        const QByteArray name(file.name.data(), static_cast<qsizetype>(file.name.size()));
        entries.push_back(
            {name, QString::fromUtf8(name), file.kind, file.size, file.modifiedMs, {}, {}});
      }
      const std::lock_guard lock(listing->mutex);
      if (listing->model == nullptr) return;
      listing->path = path;
      listing->entries = std::move(entries);
      emit listing->model->Listed(QPrivateSignal());
    }).detach();
    listingRuns_ = true;
  } catch (const std::system_error&) {
    // No thread to be had: the folder's files are listed as Qt's model has them.
  }
}

void FileListModel::Take() {
  listingRuns_ = false;
  QString path;
  std::vector<Entry> entries;
  {
    const std::lock_guard lock(listing_->mutex);
    path = std::move(listing_->path);
    entries = std::move(listing_->entries);
  }
  // In the order of their names as shown, and of their bytes where they look the same.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return std::pair(a.shown, a.name) < std::pair(b.shown, b.name);
  });
  const QModelIndex source = Files().index(path);
  auto folder = std::find_if(folders_.begin(), folders_.end(),
                             [&](const auto& known) { return known->path == path; });
  if (folder == folders_.end() || (*folder)->entries != entries) {
    if (folder != folders_.end()) {
      // What was shown goes, then what is there now comes, the views' selection with it.
      Folder& old = **folder;
      if (!old.shown.empty() && old.source.isValid()) {
        const int first = Files().rowCount(old.source);
        beginRemoveRows(mapFromSource(old.source), first,
                        first + static_cast<int>(old.shown.size()) - 1);
        old.shown.clear();
        endRemoveRows();
      }
      folders_.erase(folder);
    }
    if (source.isValid() && !entries.empty()) {
      for (Entry& entry : entries) {
        entry.type = FileTypesByName::TypeOfFile(entry.shown);
        entry.icon = FileTypesByName::IconOfFile(entry.shown);
      }
      auto added = std::make_unique<Folder>(Folder{source, path, std::move(entries), {}});
      const std::vector<int> shown = Shown(*added);
      Folder& now = *folders_.emplace_back(std::move(added));
      if (!shown.empty()) {
        const int first = Files().rowCount(source);
        beginInsertRows(mapFromSource(source), first, first + static_cast<int>(shown.size()) - 1);
        now.shown = shown;
        endInsertRows();
      }
    }
  }
  if (!waiting_.isEmpty()) List(waiting_.takeFirst());
}

void FileListModel::Refilter() {
  for (const auto& folder : folders_) folder->shown = Shown(*folder);
}

QModelIndex FileListModel::index(int row, int column, const QModelIndex& parent) const {
  if (row < 0 || column < 0 || FolderOf(parent) != nullptr) return {};
  const QModelIndex source = mapToSource(parent);
  const int rows = Files().rowCount(source);
  if (row < rows) return QIdentityProxyModel::index(row, column, parent);
  Folder* folder = FolderAt(source);
  if (folder == nullptr || row - rows >= static_cast<int>(folder->shown.size()) ||
      column >= Files().columnCount(source)) {
    return {};
  }
  return createIndex(row, column, folder);
}

QModelIndex FileListModel::parent(const QModelIndex& child) const {
  if (const Folder* folder = FolderOf(child)) return mapFromSource(folder->source);
  return QIdentityProxyModel::parent(child);
}

QModelIndex FileListModel::sibling(int row, int column, const QModelIndex& index) const {
  return this->index(row, column, parent(index));
}

int FileListModel::rowCount(const QModelIndex& parent) const {
  if (FolderOf(parent) != nullptr) return 0;
  const QModelIndex source = mapToSource(parent);
  const Folder* folder = FolderAt(source);
  return Files().rowCount(source) + (folder ? static_cast<int>(folder->shown.size()) : 0);
}

int FileListModel::columnCount(const QModelIndex& parent) const {
  return FolderOf(parent) != nullptr ? 0 : QIdentityProxyModel::columnCount(parent);
}

bool FileListModel::hasChildren(const QModelIndex& parent) const {
  if (FolderOf(parent) != nullptr) return false;
  const Folder* folder = FolderAt(mapToSource(parent));
  return (folder != nullptr && !folder->shown.empty()) || QIdentityProxyModel::hasChildren(parent);
}

QVariant FileListModel::data(const QModelIndex& index, int role) const {
  if (FolderOf(index) != nullptr) {
    const Entry* entry = EntryAt(index);
    if (entry == nullptr) return {};
    switch (role) {
      case Qt::DisplayRole:
      case Qt::EditRole:
        switch (index.column()) {
          case kNameColumn: return entry->shown;
          case kSizeColumn: return DataSize(entry->size);
          case kTypeColumn: return entry->type;
          case kDateColumn:
            return QLocale().toString(QDateTime::fromMSecsSinceEpoch(entry->modifiedMs),
                                      QLocale::ShortFormat);
          default: return {};
        }
      case Qt::DecorationRole:  // QFileSystemModel::FileIconRole
        return index.column() == kNameColumn ? QVariant(entry->icon) : QVariant();
      case Qt::TextAlignmentRole:
        return index.column() == kSizeColumn
                   ? QVariant(Qt::Alignment(Qt::AlignTrailing | Qt::AlignVCenter))
                   : QVariant();
      case QFileSystemModel::FilePathRole:
        return QDir(FolderOf(index)->path).filePath(entry->shown);
      case QFileSystemModel::FileNameRole: return entry->shown;
      default: return {};
    }
  }
  if (role == Qt::DisplayRole && (index.column() == kSizeColumn || index.column() == kDateColumn)) {
    const QModelIndex file = mapToSource(index);
    if (index.column() == kDateColumn) {
      return QLocale().toString(Files().lastModified(file), QLocale::ShortFormat);
    }
    if (!Files().isDir(file)) return DataSize(Files().size(file));
  }
  return QIdentityProxyModel::data(index, role);
}

Qt::ItemFlags FileListModel::flags(const QModelIndex& index) const {
  if (const Entry* entry = EntryAt(index)) {
    // Where the filters show what they do not take, it is shown disabled, as Qt's model does.
    return Qt::ItemIsSelectable | Qt::ItemNeverHasChildren |
           (Matches(*entry) ? Qt::ItemIsEnabled : Qt::NoItemFlags);
  }
  return QIdentityProxyModel::flags(index);
}

QModelIndex FileListModel::mapToSource(const QModelIndex& proxyIndex) const {
  return FolderOf(proxyIndex) != nullptr ? QModelIndex()
                                         : QIdentityProxyModel::mapToSource(proxyIndex);
}

QModelIndex FileListModel::buddy(const QModelIndex& index) const {
  return FolderOf(index) != nullptr ? index : QIdentityProxyModel::buddy(index);
}

bool FileListModel::canFetchMore(const QModelIndex& parent) const {
  return FolderOf(parent) == nullptr && QIdentityProxyModel::canFetchMore(parent);
}

void FileListModel::fetchMore(const QModelIndex& parent) {
  if (FolderOf(parent) == nullptr) QIdentityProxyModel::fetchMore(parent);
}

}  // namespace mime64
