// A size as the window shows it.
#pragma once

#include <QLocale>
#include <QString>
#include <cstdint>

namespace mime64 {

// `bytes` in Russian units, one decimal ("1,2 ГБ"), in the progress dialog and the file lists
// alike. Below a kilobyte the count is whole, with the word's plural form as Russian has it
// ("1 байт", "3 байта", "5 байт"): Qt's own Russian text for it has one form, "байты", which is
// wrong for every count.
inline QString DataSize(int64_t bytes) {
  if (bytes < 0 || bytes >= 1024) {
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
  }
  const int64_t tens = bytes % 100;
  const int64_t ones = bytes % 10;
  const bool few = ones >= 2 && ones <= 4 && (tens < 12 || tens > 14);
  return QLocale().toString(bytes) + (few ? QStringLiteral(" байта") : QStringLiteral(" байт"));
}

}  // namespace mime64
