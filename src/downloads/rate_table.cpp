#include "downloads/rate_table.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "common/number_text.h"

namespace corvane {

namespace {

// Columns: 300, 1200, 2400, 9600 or 19200 bps. Rows in the order of ProtocolId.
constexpr std::array<std::array<int, 4>, 10> kRates = {{
    {30, 100, 175, 1100},  // XmodemCrc
    {30, 110, 215, 1100},  // Ymodem1k
    {30, 115, 225, 1100},  // YmodemG
    {30, 115, 225, 1100},  // Zmodem
    {30, 110, 215, 1100},  // YmodemBatch
    {30, 110, 206, 1100},  // Wxmodem
    {30, 114, 220, 1100},  // Sealink
    {30, 105, 210, 1100},  // Kermit
    {30, 115, 225, 1100},  // Jmodem
    {30, 110, 220, 1100},  // Megalink
}};

struct Column {
  double speed;
  int index;
  const char* baud_text;  // nullptr: the speed text of info.bbs line 2
};

constexpr std::array<Column, 5> kColumns = {{
    {300, 0, "300"},
    {1200, 1, "1200"},
    {2400, 2, "2400"},
    {9600, 3, nullptr},
    {19200, 3, nullptr},
}};

int rate_of(ProtocolId protocol, int column_index) {
  return kRates[static_cast<size_t>(protocol)][static_cast<size_t>(column_index)];
}

std::string decimal_text(double value) {
  if (value == std::floor(value) && std::fabs(value) < 1e15) {
    return std::to_string(static_cast<int64_t>(value));
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.7g", value);
  return text;
}

}  // namespace

RateChoice choose_rate(ProtocolId protocol, double speed, std::string_view line_2_speed_text) {
  for (const Column& column : kColumns) {
    if (speed == column.speed) {
      return {static_cast<float>(rate_of(protocol, column.index)),
              column.baud_text != nullptr ? std::string(column.baud_text) : std::string(line_2_speed_text)};
    }
  }
  // A text without a number is most likely a host that wrote no speed: the common modem speed
  // serves better than a refusal of every file.
  if (!(speed > 0)) return {static_cast<float>(rate_of(protocol, 2)), "2400"};

  const Column* base = &kColumns.front();
  for (const Column& column : kColumns) {
    if (column.speed < speed) base = &column;
  }
  const double scaled = rate_of(protocol, base->index) * (speed / base->speed);
  return {static_cast<float>(scaled), decimal_text(speed)};
}

TransferTimeTexts transfer_time_texts(float size, float chars_per_second) {
  const float q = size / (60.0f * chars_per_second);
  const float minutes = std::trunc(q);
  const float seconds = std::floor(60.0f * (q - minutes));
  const auto whole_seconds = static_cast<int64_t>(seconds);
  TransferTimeTexts texts;
  texts.minutes_text = number_text(static_cast<int64_t>(minutes));
  texts.seconds_text = whole_seconds < 10 ? " 0" + std::to_string(whole_seconds) : number_text(whole_seconds);
  return texts;
}

}  // namespace corvane
