#include "downloads/rate_table.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane {
namespace {

struct RateCase {
  ProtocolId protocol;
  double speed;
  float chars_per_second;
  std::string baud_text;
};

class RateChoiceTest : public testing::TestWithParam<RateCase> {};

TEST_P(RateChoiceTest, GivesRateAndShownSpeed) {
  const RateCase& c = GetParam();
  const RateChoice choice = choose_rate(c.protocol, c.speed, "9600 BAUD");
  EXPECT_FLOAT_EQ(choice.chars_per_second, c.chars_per_second);
  EXPECT_EQ(choice.baud_text, c.baud_text);
}

INSTANTIATE_TEST_SUITE_P(
    TableColumns, RateChoiceTest,
    testing::Values(
        RateCase{ProtocolId::Zmodem, 2400, 225, "2400"}, RateCase{ProtocolId::XmodemCrc, 2400, 175, "2400"},
        RateCase{ProtocolId::XmodemCrc, 1200, 100, "1200"}, RateCase{ProtocolId::Wxmodem, 2400, 206, "2400"},
        RateCase{ProtocolId::Sealink, 1200, 114, "1200"}, RateCase{ProtocolId::Kermit, 300, 30, "300"},
        RateCase{ProtocolId::Megalink, 2400, 220, "2400"},
        // 9600 and 19200 share a column and show what the host wrote on info.bbs line 2.
        RateCase{ProtocolId::Jmodem, 9600, 1100, "9600 BAUD"},
        RateCase{ProtocolId::YmodemBatch, 19200, 1100, "9600 BAUD"}));

INSTANTIATE_TEST_SUITE_P(SpeedsOutsideTheTable, RateChoiceTest,
                         testing::Values(
                             // The column of the largest speed below, scaled; shown as the speed itself.
                             RateCase{ProtocolId::Zmodem, 4800, 450, "4800"},
                             RateCase{ProtocolId::XmodemCrc, 14400, 1650, "14400"},
                             RateCase{ProtocolId::Zmodem, 38400, 2200, "38400"},
                             RateCase{ProtocolId::Ymodem1k, 2000, 183.333333f, "2000"},
                             // Below 300: the 300 column scaled down.
                             RateCase{ProtocolId::Zmodem, 150, 15, "150"},
                             // No number (or nonsense below zero): the 2400 column.
                             RateCase{ProtocolId::Zmodem, 0, 225, "2400"},
                             RateCase{ProtocolId::Kermit, -1200, 210, "2400"}));

struct TimeCase {
  float size;
  float chars_per_second;
  std::string minutes_text;
  std::string seconds_text;
};

class TransferTimeTextTest : public testing::TestWithParam<TimeCase> {};

TEST_P(TransferTimeTextTest, SplitsSinglePrecisionQuotient) {
  const TimeCase& c = GetParam();
  const TransferTimeTexts texts = transfer_time_texts(c.size, c.chars_per_second);
  EXPECT_EQ(texts.minutes_text, c.minutes_text);
  EXPECT_EQ(texts.seconds_text, c.seconds_text);
}

INSTANTIATE_TEST_SUITE_P(
    Figures, TransferTimeTextTest,
    testing::Values(
        // 200 s exactly, but the float quotient 3.3333333 leaves 19.99999 seconds, floored.
        TimeCase{45000, 225, " 3", " 19"}, TimeCase{27000, 225, " 2", " 00"}, TimeCase{1000, 30, " 0", " 33"},
        TimeCase{12000, 100, " 2", " 00"}, TimeCase{0, 225, " 0", " 00"},
        // 65 s: seconds below ten get a leading zero.
        TimeCase{14625, 225, " 1", " 05"}, TimeCase{162000, 225, " 12", " 00"},
        // A rate from a speed outside the table.
        TimeCase{45000, 450, " 1", " 39"}));

}  // namespace
}  // namespace corvane
