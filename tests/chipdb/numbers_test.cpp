#include "chipdb/numbers.h"

#include <gtest/gtest.h>

namespace quorvel::chipdb {
namespace {

TEST(NumbersTest, AtolReadsLeadingDecimalDigits) {
  struct {
    const char* text;
    int32_t value;
  } cases[] = {{"123", 123},
               {"  42", 42},
               {"-7", -7},
               {"+8", 8},
               {"12abc", 12},
               {"0x10", 0},
               {"abc", 0},
               {"", 0},
               {"70000", 70000},
               {" \t9 ", 9},
               {"99999999999", 2147483647},
               {"-99999999999", -2147483647 - 1},
               {"- 5", 0},
               {"$1E", 0}};
  for (const auto& c : cases) EXPECT_EQ(AtolValue(c.text), c.value) << '"' << c.text << '"';
}

TEST(NumbersTest, StrictIntegerAcceptsDecimalAndHexPrefixes) {
  struct {
    const char* text;
    int32_t value;
  } cases[] = {{"30", 30},
               {"$1E", 30},
               {"0x1E", 30},
               {"0X1e", 30},
               {"x1E", 30},
               {"X1e", 30},
               {"  12", 12},
               {"-5", -5},
               {"+$10", 16},
               {"-$10", -16},
               {"2147483647", 2147483647},
               {"-2147483648", -2147483647 - 1},
               {"0xACA00000", static_cast<int32_t>(0xACA00000u)},
               {"$FFFFFFFF", -1},
               {"0x000000001F", 0x1F},
               {"0", 0}};
  for (const auto& c : cases) {
    const std::optional<int32_t> v = ParseStrictInteger(c.text);
    ASSERT_TRUE(v.has_value()) << c.text;
    EXPECT_EQ(*v, c.value) << c.text;
  }
}

TEST(NumbersTest, StrictIntegerRejectsEverythingElse) {
  for (const char* text :
       {"",           " ",          "0x",          "$",           "x",          "-",   "12 ",  "0x3F ", "1E",  "0x1G",
        "2147483648", "4294967295", "-2147483649", "0x100000000", "$123456789", "1,2", "0x-1", "--1",   "0b1", "\t5"})
    EXPECT_FALSE(ParseStrictInteger(text).has_value()) << '"' << text << '"';
}

TEST(NumbersTest, ConversionMessage) {
  EXPECT_EQ(NotValidIntegerMessage("0x3F "), "'0x3F ' is not a valid integer value");
}

}  // namespace
}  // namespace quorvel::chipdb
