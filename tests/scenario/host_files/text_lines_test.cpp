// Host text files as Linux hosts and editors write them: a line ends at CR LF, LF or CR alone, and
// the call reads the same either way.
#include <string>
#include <vector>

#include "app/call_context.h"
#include "host/host_environment.h"
#include "host/host_files.h"
#include "scenario/harness/scenario.h"

namespace corvane::scenario {
namespace {

// Writes info.bbs and config.bbs with each of the three line ends and hands them straight to the
// reading functions, without running a whole call. One set of expected counts and values serves
// the three cases, so a CR or LF left in a value, or an empty line lost, shows as a failure.
struct LineEndCase {
  const char* label;
  std::string end;
};

class LineEnds : public Scenario, public ::testing::WithParamInterface<LineEndCase> {};

// The last line gets its end too: ten lines carry ten ends and must be read back as 10 lines, not
// 11.
std::string joined(const std::vector<std::string>& lines, const std::string& end) {
  std::string text;
  for (const auto& line : lines) text += line + end;
  return text;
}

TEST_P(LineEnds, InfoBbsAndConfigBbsReadTheSame) {
  const std::string& end = GetParam().end;
  write_host_file("info.bbs", joined({"JANE DOE", "9600", "3", "", "TRUE", "0", "30", "", "E", "9600"}, end));
  std::vector<std::string> config(60);
  config[9] = "2500";
  write_host_file("config.bbs", joined(config, end));

  CallContext call;
  call.host.host_path = kHostPath;
  // The two calls after this one get only call.host, so the lines must be in it first.
  read_info_file(call.host, call.trap, sim().platform());
  set_local_mode_from_info(call.host);
  setup_serial_port(call.host);
  load_host_config(call.host_files, call.open_files, call.host, sim().platform());

  EXPECT_EQ(call.host.info_lines.size(), 10u);
  EXPECT_EQ(call.host.info_line(1), "JANE DOE");
  EXPECT_TRUE(call.host.local_mode);
  EXPECT_EQ(call.host.port_number, 3);
  EXPECT_EQ(call.host.info_line(9), "E");
  EXPECT_EQ(call.host_files.config_lines.size(), 60u);
  EXPECT_EQ(call.host_files.exempt_security_level, 2500);
}

INSTANTIATE_TEST_SUITE_P(Ends, LineEnds,
                         ::testing::Values(LineEndCase{"CrLf", "\r\n"}, LineEndCase{"Lf", "\n"},
                                           LineEndCase{"Cr", "\r"}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace corvane::scenario
