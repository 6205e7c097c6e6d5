/*
 * Reduces a drag to one local path and reads a shared atomic that a detached thread fills with the
 * path's kind; repeated calls for the same path start no second thread.
 */
#include "app/dragged_file.h"

#include <sys/stat.h>

#include <QList>
#include <QMimeData>
#include <QUrl>
#include <thread>

namespace mime64 {

using namespace Qt::Literals::StringLiterals;

DraggedFile::Brought DraggedFile::Of(const QMimeData& data) {
  const QList<QUrl> urls = data.urls();
  if (urls.size() != 1) return {};
  const QUrl& url = urls.front();
  if (!url.isLocalFile() || !(url.host().isEmpty() || url.host() == u"localhost"_s)) return {};
  QByteArray name = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
  if (name != asked_ || kind_ == nullptr) {
    asked_ = name;
    // A new atomic for each new name: a thread still busy with an earlier name keeps its own one
    // alive and cannot overwrite this answer.
    kind_ = std::make_shared<std::atomic<Kind>>(kUnknown);
    // Left to end by itself, however long the system takes.
    std::thread([kind = kind_, name] {
      struct stat info {};
      const bool file = ::stat(name.constData(), &info) == 0 && S_ISREG(info.st_mode);
      kind->store(file ? kRegularFile : kOther);
    }).detach();
  }
  switch (kind_->load()) {
    case kUnknown: return {Brought::kAsked, name};
    case kRegularFile: return {Brought::kFile, name};
    case kOther: break;
  }
  return {};
}

}  // namespace mime64
