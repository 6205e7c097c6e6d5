// What a drag over the window brings, found out off the window's thread.
#pragma once

#include <QByteArray>
#include <atomic>
#include <memory>

class QMimeData;

namespace mime64 {

// Whether a drag brings one local file, a regular one or a link to one, which its drop may take.
// The file's kind is asked of the system on a thread of its own: the window never waits on a
// disk, and a stat() of a name on a stalled network disk may never return.
class DraggedFile {
 public:
  struct Brought {
    enum What {
      kNothing,  // several names, a remote address, anything but a file
      kAsked,    // one local name, whose kind is not known yet
      kFile,     // one local file
    } what = kNothing;
    QByteArray name;  // the exact bytes of the local name (a URL keeps those of a name that
                      // is not UTF-8 too)
  };

  // What `data` brings, as far as it is known: the first call for a name asks its kind, and a
  // later one, as the drag moves on, finds the answer.
  Brought Of(const QMimeData& data);

 private:
  enum Kind { kUnknown, kRegularFile, kOther };

  QByteArray asked_;
  std::shared_ptr<std::atomic<Kind>> kind_;
};

}  // namespace mime64
