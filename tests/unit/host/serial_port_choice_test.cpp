// The UART and the drivers' port words chosen by info.bbs line 3.
#include <gtest/gtest.h>

#include <string>

#include "app/call_context.h"
#include "host/host_environment.h"

namespace corvane {
namespace {

// One third line of info.bbs and all that must follow from it. No usable port is expected as 0 for
// both numbers and empty text for the four driver words.
struct PortCase {
  const char* line3;
  int port_number;
  uint16_t uart_base;
  const char* wxmodem;
  const char* clink;
  const char* jmodem;
  const char* mlink;
};

class SerialPortChoice : public ::testing::TestWithParam<PortCase> {};

TEST_P(SerialPortChoice, FromLine3) {
  const PortCase& c = GetParam();
  CallContext call;
  // The line under test must stand third, at index 2; the other lines are only there to give it
  // that place.
  call.host.info_lines = {"JOHN SMITH", "2400", c.line3, "", "FALSE"};
  setup_serial_port(call.host);
  EXPECT_EQ(call.host.port_number, c.port_number);
  EXPECT_EQ(call.host.uart_base, c.uart_base);
  EXPECT_EQ(call.host.wxmodem_port_text, c.wxmodem);
  EXPECT_EQ(call.host.clink_port_option, c.clink);
  EXPECT_EQ(call.host.jmodem_port_option, c.jmodem);
  EXPECT_EQ(call.host.mlink_port_option, c.mlink);
}

// The line counts by the number it begins with, which must be a whole 1 to 4. "  2 (modem)" and
// "2.0" therefore mean port 2, while "2.5" is refused instead of rounded, and "COM2" has no
// leading number at all. The words differ in form by driver, and the blanks around " COM2 " belong
// to the expected text.
INSTANTIATE_TEST_SUITE_P(
    Ports, SerialPortChoice,
    ::testing::Values(PortCase{"1", 1, 0x3F8, " COM1 ", "/P1", "s1", "PORT 1"},
                      PortCase{"2", 2, 0x2F8, " COM2 ", "/P2", "s2", "PORT 2"},
                      // Sealink gets its port option on ports 3 and 4 as well, so it never falls back to
                      // another port.
                      PortCase{"3", 3, 0x3E8, " COM3 ", "/P3", "s3", "PORT 3"},
                      PortCase{"4", 4, 0x2E8, " COM4 ", "/P4", "s4", "PORT 4"},
                      PortCase{"  2 (modem)", 2, 0x2F8, " COM2 ", "/P2", "s2", "PORT 2"},
                      PortCase{"2.0", 2, 0x2F8, " COM2 ", "/P2", "s2", "PORT 2"},
                      PortCase{"0", 0, 0, "", "", "", ""}, PortCase{"5", 0, 0, "", "", "", ""},
                      PortCase{"2.5", 0, 0, "", "", "", ""}, PortCase{"-2", 0, 0, "", "", "", ""},
                      PortCase{"COM2", 0, 0, "", "", "", ""}, PortCase{"", 0, 0, "", "", "", ""}));

// With two lines there is no index 2 to read, so the setup has to check the count first and treat
// the absent line like an empty one.
TEST(SerialPortChoice, MissingLine3IsNoPort) {
  CallContext call;
  call.host.info_lines = {"JOHN SMITH", "2400"};
  setup_serial_port(call.host);
  EXPECT_EQ(call.host.port_number, 0);
  EXPECT_EQ(call.host.uart_base, 0);
}

}  // namespace
}  // namespace corvane
