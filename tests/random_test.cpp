// FillRandomBytes: the process-wide generator, seeded once with 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "platform/random.h"

namespace mime64 {
namespace {

// One case on purpose: it must be the generator's first user in its process.
TEST(FillRandomBytes, FreshGeneratorThenContinues) {
  std::vector<uint8_t> first(8);
  FillRandomBytes(first.data(), first.size());
  EXPECT_EQ(first, (std::vector<uint8_t>{0x8C, 0x97, 0xB7, 0xD8, 0x9A, 0xDB, 0x8B, 0xD8}));

  // A later call goes on with the sequence: it matches the tail of one long draw from a fresh
  // MT19937 seeded with 0, each byte being the top 8 bits of an output.
  std::vector<uint8_t> second(1000);
  FillRandomBytes(second.data(), 1);
  FillRandomBytes(second.data() + 1, second.size() - 1);
  std::mt19937 fresh(0);
  std::vector<uint8_t> expected(first.size() + second.size());
  for (uint8_t& byte : expected) byte = static_cast<uint8_t>(fresh() >> 24);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), expected.begin()));
  EXPECT_TRUE(std::equal(second.begin(), second.end(), expected.begin() + first.size()));
  EXPECT_NE(std::vector<uint8_t>(second.begin(), second.begin() + 8), first);
}

}  // namespace
}  // namespace mime64
