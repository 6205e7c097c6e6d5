/*
 * Callers share one generator, so the order of calls decides which bytes each gets.
 */
#include "platform/random.h"

#include <random>

namespace mime64 {

void FillRandomBytes(uint8_t* bytes, size_t count) {
  static std::mt19937 generator(0);
  for (size_t i = 0; i < count; ++i) {
    // Keeps the top byte: 0x80000000 gives 128.
    bytes[i] = static_cast<uint8_t>((uint64_t{generator()} * 256) >> 32);
  }
}

}  // namespace mime64
