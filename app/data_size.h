// A size as the window shows it.
#pragma once

#include <QLocale>
#include <QString>
#include <cstdint>

namespace mime64 {

// `bytes` in Russian units, one decimal ("1,2 ГБ"), in the progress dialog and the file lists
// alike.
inline QString DataSize(int64_t bytes) {
  return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
}

}  // namespace mime64
