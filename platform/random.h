// The process-wide pseudo-random generator.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mime64 {

// Fills `bytes` with the top 8 bits of successive outputs of one MT19937 generator, which is
// seeded with 0 on its first use in the process and never again: every run draws the same
// sequence, and later calls continue it.
void FillRandomBytes(uint8_t* bytes, size_t count);

}  // namespace mime64
