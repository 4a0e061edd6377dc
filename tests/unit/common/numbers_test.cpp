/*
 * Pins down how text becomes a number, how a number becomes text, and how a fractional value
 * becomes a 16- or 32-bit integer. The tests walk tables of cases and put the failing input in the
 * message. The integer conversions build on the rounding rule: a value is rounded half to even
 * first and only then held against the range, and one that does not fit arrives as a thrown
 * Failure, not as a wrapped number.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/number_text.h"
#include "common/numeric_value.h"
#include "common/rounding.h"

namespace corvane {
namespace {

TEST(NumericValueTest, TakesTheNumberTheTextBeginsWith) {
  struct Case {
    std::string text;
    double value;
  };
  // Blanks, tabs and newlines before the number are skipped, but a carriage return is not, so
  // "\r12" gives 0. An exponent is not read ("1e5" stops at 1), and a blank after the sign ends
  // the number before any digit.
  const std::vector<Case> cases = {
      {"-5", -5},         {" 45x", 45},
      {"x", 0},           {"", 0},
      {"2.5", 2.5},       {"0", 0},
      {"32767", 32767},   {"-32768", -32768},
      {"+7", 7},          {" \t\n 19200", 19200},
      {"2400 BPS", 2400}, {"1e5", 1},
      {".5", 0.5},        {"5.", 5},
      {"-", 0},           {".", 0},
      {"- 5", 0},         {"\r12", 0},
      {"12.5.3", 12.5},   {"  -0.25", -0.25},
      {"00042", 42},      {"9999999999", 9999999999.0},
  };
  for (const Case& c : cases) EXPECT_EQ(numeric_value(c.text), c.value) << '"' << c.text << '"';
  // 400 nines exceed the largest double (about 1.8e308), so the result is infinity, not an error
  // or a cut-off number.
  EXPECT_EQ(numeric_value(std::string(400, '9')), std::numeric_limits<double>::infinity());
  EXPECT_EQ(numeric_value("-" + std::string(400, '9')), -std::numeric_limits<double>::infinity());
  // 1e-401 lies below the smallest double above zero, so it comes out as 0.
  EXPECT_EQ(numeric_value("0." + std::string(400, '0') + "1"), 0.0);
}

TEST(NumberTextTest, BlankOrMinusThenDigits) {
  struct Case {
    int64_t value;
    std::string text;
  };
  // The smallest int64_t has no positive counterpart, so its digits cannot be had by simply
  // flipping the sign.
  const std::vector<Case> cases = {
      {12, " 12"},       {-5, "-5"},         {0, " 0"},
      {32767, " 32767"}, {-32768, "-32768"}, {std::numeric_limits<int64_t>::min(), "-9223372036854775808"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(number_text(c.value), c.text) << c.value;
    EXPECT_EQ(screen_number_text(c.value), c.text + " ") << c.value;
  }
}

TEST(RoundingTest, HalvesGoToTheEvenNeighbour) {
  struct Case {
    double value;
    double rounded;
  };
  // At 1e15 doubles still lie 0.125 apart, so the half is held exactly and goes to the even 1e15.
  const std::vector<Case> cases = {
      {0.5, 0},
      {1.5, 2},
      {2.5, 2},
      {3.5, 4},
      {-0.5, 0},
      {-1.5, -2},
      {-2.5, -2},
      {0.49, 0},
      {0.51, 1},
      {-0.51, -1},
      {2.0, 2},
      {1e15 + 0.5, 1e15},
      {-7.25, -7},
      {4.75, 5},
      // A single-precision value that is not exactly a half rounds to its nearest integer.
      {static_cast<double>(2.5000002f), 3},
  };
  for (const Case& c : cases) EXPECT_EQ(round_half_even(c.value), c.rounded) << c.value;
}

TEST(RoundingTest, ConversionsRoundAndFailWhenTheValueDoesNotFit) {
  EXPECT_EQ(to_int16(32767.4), 32767);
  EXPECT_EQ(to_int16(-32768.5), -32768);  // the half goes to the even -32768
  EXPECT_EQ(to_int16(2.5), 2);
  EXPECT_EQ(to_int32(-3.5), -4);
  EXPECT_EQ(to_int32(2147483647.0), 2147483647);
  EXPECT_EQ(to_int32(-2147483648.0), -2147483647 - 1);

  const Where here = Where::current();
  // 32767.5 is a tie that goes to the even 32768 and so just misses the range; -32768.6 rounds to
  // -32769. NaN compares false with both limits, so a test for "too small or too large" alone
  // would let it through.
  for (const double value :
       {32767.5, 32768.0, -32769.0, -32768.6, std::nan(""), std::numeric_limits<double>::infinity()}) {
    try {
      to_int16(value, here);
      ADD_FAILURE() << value << " fit";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.code, failure::kOverflow) << value;
      EXPECT_EQ(failure.location, location_number(here)) << value;
    }
  }
  for (const double value : {2147483647.5, 2147483648.0, -2147483649.0, -1e20, std::nan("")}) {
    try {
      to_int32(value, here);
      ADD_FAILURE() << value << " fit";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.code, failure::kOverflow) << value;
    }
  }
}

}  // namespace
}  // namespace corvane
