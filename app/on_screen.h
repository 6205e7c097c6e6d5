// Keeping windows on the screen.
#pragma once

#include <QRect>
#include <algorithm>

namespace mime64 {

// `rect` moved the least that puts it inside `room`, and cut to the size of `room` where it is
// larger.
inline QRect MovedInto(const QRect& rect, const QRect& room) {
  const QSize size = rect.size().boundedTo(room.size());
  return {std::clamp(rect.x(), room.left(), room.left() + room.width() - size.width()),
          std::clamp(rect.y(), room.top(), room.top() + room.height() - size.height()),
          size.width(), size.height()};
}

}  // namespace mime64
