// TextToInt32: the typed size of the random file command.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/exceptions.h"
#include "platform/integer_text.h"
#include "tests/test_support.h"

namespace mime64 {
namespace {

// Runs each text through TextToInt32 and expects either an exact 32-bit value or an EConvertError
// whose message quotes the text. The rows come in two runs, accepted texts first and refused ones
// after, and the optional value alone decides which check a row gets.
TEST(TextToInt32, Table) {
  // Prefixed digits may fill all 32 bits and are read as two's complement, so "$FFFFFFFF" gives
  // -1, while unprefixed 2147483648 is out of range. Leading spaces and tabs are skipped, but
  // trailing ones are refused. Length counts too: 255 zeros give 0, 256 are refused.
  const struct {
    std::string text;
    std::optional<int32_t> value;  // none: not an integer
  } cases[] = {
      {"512", 512},
      {"0", 0},
      {"00012", 12},
      {"  +12", 12},
      {"\t7", 7},
      {" \t 7", 7},
      {"-0", 0},
      {"-15", -15},
      {"$200", 512},
      {"0x1F", 31},
      {"0X1f", 31},
      {"x10", 16},
      {"X10", 16},
      {"$abcDEF", 0xABCDEF},
      {"%101", 5},
      {"&17", 15},
      {"-$1", -1},
      {"+$10", 16},
      {"$FFFFFFFF", -1},
      {"$80000000", INT32_MIN},
      {"0x7FFFFFFF", INT32_MAX},
      {"%11111111111111111111111111111111", -1},
      {"&37777777777", -1},
      {"2147483647", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {std::string(255, '0'), 0},
      {std::string(254, ' ') + "7", 7},
      {"$100000000", std::nullopt},
      {"%100000000000000000000000000000000", std::nullopt},
      {"&40000000000", std::nullopt},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"99999999999", std::nullopt},
      {"512 ", std::nullopt},
      {"5\t", std::nullopt},
      {"1 2", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"\n5", std::nullopt},
      {"12a", std::nullopt},
      {"1.0", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-5", std::nullopt},
      {"- 5", std::nullopt},
      {"$", std::nullopt},
      {"0x", std::nullopt},
      {"x", std::nullopt},
      {"$-1", std::nullopt},
      {"$1G", std::nullopt},
      {"0$1", std::nullopt},
      {"%2", std::nullopt},
      {"&8", std::nullopt},
      {std::string(256, '0'), std::nullopt},
      {std::string(255, ' ') + "7", std::nullopt},
  };
  for (const auto& c : cases) {
    // The quotes keep blank and empty texts visible in a failure report.
    SCOPED_TRACE("\"" + c.text + "\"");
    if (c.value) {
      EXPECT_EQ(TextToInt32(c.text), *c.value);
    } else {
      // The message must hold the text untrimmed: "512 " keeps its trailing space inside the
      // quotes.
      EXPECT_EQ(MessageOf<EConvertError>([&] { TextToInt32(c.text); }),
                "\"" + c.text + "\" is an invalid integer");
    }
  }
}

}  // namespace
}  // namespace mime64
