#include "app/copy_report.h"

#include <cstdint>

namespace mime64 {
namespace {

// The length of `text` without a last character that it cuts short.
size_t WholeCharacters(const std::string& text) {
  // The start of the last character: at most three continuation bytes back.
  size_t start = text.size();
  while (start > 0 && text.size() - start < 3 &&
         (static_cast<uint8_t>(text[start - 1]) & 0xC0) == 0x80) {
    --start;
  }
  if (start == 0) return text.size();
  const auto lead = static_cast<uint8_t>(text[start - 1]);
  const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return text.size() - (start - 1) < length ? start - 1 : text.size();
}

}  // namespace

std::string CopyReport(const CopyResult& copy) {
  const bool whole = static_cast<int64_t>(copy.shown.size()) >= copy.read;
  std::string text = copy.shown.substr(0, whole ? copy.shown.size() : WholeCharacters(copy.shown));
  const size_t shown = text.size();
  if (!text.empty() && text.back() != '\n' && text.back() != '\r') text += '\n';
  if (!whole) {
    text += "(показаны первые " + std::to_string(shown) + " из " + std::to_string(copy.read) +
            " байт)\n";
  }
  text += "_____________________________\n";
  text += "Прочтено: " + std::to_string(copy.read) + " из " + std::to_string(copy.size) +
          " байт текста\n";
  text += "Записано: " + std::to_string(copy.written) + " из " + std::to_string(copy.read) +
          " байт текста\n";
  return text;
}

}  // namespace mime64
