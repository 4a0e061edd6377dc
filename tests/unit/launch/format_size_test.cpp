/*
 * Checks the text of a file size: a leading blank, then the digits with a single comma before the
 * last three once there are four or more.
 */
#include <gtest/gtest.h>

#include <string>

#include "downloads/driver_launch.h"

namespace corvane {
namespace {

struct SizeCase {
  float size;
  std::string text;
};

class FormatSize : public testing::TestWithParam<SizeCase> {};

TEST_P(FormatSize, OneCommaAtMostBeforeTheLastThreeCharacters) {
  EXPECT_EQ(format_size(GetParam().size), GetParam().text);
}

// 1234567 gives " 1234,567", with no second comma. 16777216 is 2^24, up to which a float holds
// every whole number exactly.
INSTANTIATE_TEST_SUITE_P(Sizes, FormatSize,
                         testing::Values(SizeCase{0, " 0"}, SizeCase{999, " 999"}, SizeCase{1000, " 1,000"},
                                         SizeCase{9999, " 9,999"}, SizeCase{45000, " 45,000"},
                                         SizeCase{123456, " 123,456"}, SizeCase{1234567, " 1234,567"},
                                         SizeCase{16777216, " 16777,216"}));

}  // namespace
}  // namespace corvane
