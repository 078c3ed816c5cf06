/*
 * Table test of ReadTypedNumber, which reads a leading number from typed text into an int64_t.
 * Full-width digits, signs, spaces and decimal point count like ASCII ones. A fraction or exponent
 * is applied, then the result is truncated toward zero, text after the number is ignored, and
 * unreadable input gives 0. Values beyond the int64 range clamp to kMax or kMin.
 */
#include "core/typed_number.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace quarnel {
namespace {

// The clamping bounds: "9223372036854775808" and "1e400" give kMax, and large negatives give kMin,
// never a wrapped value.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

TEST(ReadTypedNumberTest, Table) {
  struct Case {
    std::string text;
    int64_t value;
  };
  // "-0.7" gives 0 because truncation drops the fraction, and "123456e-3" is 123.456, which gives
  // 123. "12e" keeps 12 because an exponent without digits is not part of the number, and in "5\0"
  // "7" the NUL ends the number at 5.
  const std::vector<Case> cases = {
      {"5000", 5000},
      {"５０００", 5000},
      {"2.9", 2},
      {"-2.9", -2},
      {"12abc", 12},
      {"abc", 0},
      {"", 0},
      {"   ", 0},
      {" \t\r\n 42", 42},
      {"\xe3\x80\x80" "7", 7},               // ideographic space
      {"\xef\xbc\x8d" "３", -3},             // full-width minus
      {"\xef\xbc\x8b" "３\xef\xbc\x8e" "９", 3},  // ＋３．９
      {"１２ab", 12},
      {"1２3", 123},                          // mixed forms
      {"+8", 8},
      {"-", 0},
      {"+-1", 0},
      {"- 1", 0},                             // no space after the sign
      {".5", 0},
      {"5.", 5},
      {".", 0},
      {"0", 0},
      {"-0.7", 0},
      {"007", 7},
      {"1e3", 1000},
      {"1E+3", 1000},
      {"2.5e1", 25},
      {"12e", 12},                            // no exponent digits
      {"12e+", 12},
      {"12e-x", 12},
      {"1e-5", 0},
      {"123456e-3", 123},
      {"0.000123e6", 123},
      {"2147483647", 2147483647},
      {"2147483648", 2147483648},
      {"99999999999", 99999999999},
      {"2147483647.999999999999", 2147483647},  // truncated, not rounded
      {"9223372036854775807", kMax},
      {"9223372036854775808", kMax},          // saturates, never wraps
      {"99999999999999999999999", kMax},
      {"-99999999999999999999999", kMin},
      {"1e400", kMax},
      {"1e99999999999999999999", kMax},
      {"1e-99999999999999999999", 0},
      {"inf", 0},
      {"nan", 0},
      {"0x10", 0},
      {"１e2", 100},
      {"5000\xef\xbc\xa1", 5000},             // a full-width letter ends it
      {"\xe4\xb8\xad" "5", 0},                // a Chinese character first
      {std::string("5\0" "7", 3), 5},
  };
  // The text is quoted in the message so that leading or trailing spaces stay visible.
  for (const Case& c : cases) {
    EXPECT_EQ(ReadTypedNumber(c.text), c.value) << "'" << c.text << "'";
  }
}

}  // namespace
}  // namespace quarnel
