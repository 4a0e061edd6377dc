// The whole call with one file operation failing: for every k from the first counted operation to
// the last of an undisturbed call, and for each failure class a disk can give (file not found, path
// not found, access denied, disk full, device I/O error, too many files, drive not ready), the k-th
// operation fails. Every run must end through one of the program's ends: the critical-error report
// (screen, corvane.err, caller log), the restart for a drive that is not ready, or a recovery the
// program expects (a driver probe that leaves its protocol out, a lookup that treats the area as not
// holding the file, a corvane.cfg that counts as absent). Both hosts are swept: config.bbs, and
// halvern.cfg with corvane.cfg. And no host file may be
// torn: callers.log keeps every record it had, with each new entry at most once and the old last
// record still last; users.bbs holds the caller's record either as before or as a booking left it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "downloads/protocols.h"
#include "scenario/fault_injection/whole_call.h"

namespace corvane::scenario {
namespace {

using ::testing::HasSubstr;

struct FailureClass {
  int code;
  DeviceError device;  // what the platform reports of the failing device
};

// A device failure names its drive; the others leave the device values alone.
const FailureClass kClasses[] = {
    {53, {}}, {76, {}}, {75, {}}, {61, {}}, {57, {12, "C:"}}, {67, {}}, {71, {2, "C:"}},
};

// The record the failed operation worked on, as the fault log shows it.
const sim::FileOperationRecord* failed_operation(WholeCall& call) {
  for (const auto& record : call.faults().log()) {
    if (record.failed) return &record;
  }
  return nullptr;
}

bool contains_ignoring_case(std::string text, std::string part) {
  for (auto* s : {&text, &part}) std::transform(s->begin(), s->end(), s->begin(), ::tolower);
  return text.find(part) != std::string::npos;
}

// The caller's record after each booking of the undisturbed call, the first being the record before.
std::vector<std::string> caller_record_states(WholeCall& clean) {
  std::vector<std::string> states = {clean.users_before().substr(0, 184)};
  for (const auto& booking : clean.bookings()) {
    if (!booking.caller_log) states.push_back(booking.record);
  }
  return states;
}

// callers.log: the old records in order with the old last one still last; between them only the
// call's entries (each at most once, in the order of the call), copies of the old last record
// (left by an insertion whose second write failed), and the report's entry at most once.
void expect_log_whole(WholeCall& call, const std::string& where, bool report_expected) {
  const std::string bytes = call.read_host_file("callers.log");
  ASSERT_EQ(bytes.size() % 80, 0u) << where;
  const std::vector<std::string> texts = call.caller_log();
  ASSERT_FALSE(texts.empty()) << where;
  EXPECT_EQ(texts.back(), kOldLog.back()) << where;
  size_t old_seen = 0;
  size_t next_entry = 0;
  int reports = 0;
  for (size_t i = 0; i + 1 < texts.size(); ++i) {
    const std::string& text = texts[i];
    if (old_seen < kOldLog.size() - 1 && text == kOldLog[old_seen]) {
      ++old_seen;
    } else if (text.rfind(kErrorEntryStart, 0) == 0) {
      ++reports;
    } else if (text == kOldLog.back()) {
      // the duplicate an interrupted insertion leaves: nothing lost
    } else {
      ASSERT_LT(next_entry, kCallEntries.size()) << where << ": unexpected entry " << text;
      EXPECT_EQ(text, kCallEntries[next_entry]) << where;
      ++next_entry;
    }
  }
  EXPECT_EQ(old_seen, kOldLog.size() - 1) << where << ": an old record was lost";
  EXPECT_EQ(reports, report_expected ? 1 : 0) << where;
}

// users.bbs: as long as before; the caller's record is one of the states the bookings pass through,
// and it counts the logged downloads or, when the failure struck between the two writes of a
// booking, one fewer.
void expect_users_whole(WholeCall& call, const std::vector<std::string>& states, const std::string& where) {
  const std::string users = call.read_host_file("users.bbs");
  ASSERT_EQ(users.size(), call.users_before().size()) << where;
  const std::string record = users.substr(0, 184);
  EXPECT_NE(std::find(states.begin(), states.end(), record), states.end())
      << where << ": the caller's record is torn";
  int logged = 0;
  for (const auto& text : call.caller_log()) {
    if (text.find("] downloaded using ") != std::string::npos) ++logged;
  }
  const int counted = call.user_record(1).download_count;
  EXPECT_TRUE(counted == logged || counted + 1 == logged)
      << where << ": " << counted << " counted, " << logged << " logged";
}

void PrintTo(const FailureClass& failure, std::ostream* out) {
  *out << "failure " << failure.code;
}

class FaultSweep : public ::testing::TestWithParam<std::tuple<HostShape, FailureClass>> {};

TEST_P(FaultSweep, EveryFailedOperationEndsThroughAnEndOfTheProgramWithNoHostFileTorn) {
  const auto [shape, failure] = GetParam();
  WholeCall clean(shape);
  ASSERT_EQ(clean.run(), 0);
  ASSERT_EQ(clean.caller_log().size(), kOldLog.size() + kCallEntries.size())
      << "the undisturbed call books 3 files; the caller saw:\n"
      << clean.line_output();
  ASSERT_EQ(clean.user_record(1).download_count, 3);
  const int operations = clean.faults().counted_operations();
  ASSERT_GT(operations, 0);
  const std::vector<std::string> states = caller_record_states(clean);

  int reports = 0;
  int restarts = 0;
  int recoveries = 0;
  for (int k = 1; k <= operations; ++k) {
    WholeCall call(shape);
    call.faults().fail_operation(k, failure.code, failure.device);
    const int status = call.run();
    const std::string where =
        "failure " + std::to_string(failure.code) + " at operation " + std::to_string(k);
    ASSERT_EQ(call.faults().faults_fired(), 1) << where;
    const sim::FileOperationRecord* failed = failed_operation(call);
    ASSERT_NE(failed, nullptr) << where;
    const std::string what = where + " (" + failed->path + ")";

    bool probe = false;
    for (const auto& row : protocol_table()) {
      probe = probe || (!row.driver_file.empty() &&
                        contains_ignoring_case(failed->path, std::string(row.driver_file)));
    }
    const bool lookup_open = failed->operation == sim::FileOperation::kOpenRegularInput &&
                             contains_ignoring_case(failed->path, "C:\\FILES\\");
    const bool option_file_open = failed->operation == sim::FileOperation::kOpenInput &&
                                  contains_ignoring_case(failed->path, "corvane.cfg");
    const bool report_written = call.door_file_exists("corvane.err");
    if (probe) {
      // A driver probe that fails for any reason leaves that protocol out and the call goes on.
      ++recoveries;
      EXPECT_EQ(status, 0) << what;
      EXPECT_EQ(call.restarts(), 0) << what;
      EXPECT_FALSE(report_written) << what;
      expect_log_whole(call, what, false);
    } else if (failure.code == 71) {
      // Drive not ready: the restart, with nothing reported or logged.
      ++restarts;
      EXPECT_EQ(status, sim::SimMachine::kRestartStatus) << what;
      EXPECT_EQ(call.restarts(), 1) << what;
      EXPECT_FALSE(report_written) << what;
      EXPECT_THAT(call.screen_text(), ::testing::Not(HasSubstr("Critical Error"))) << what;
      expect_log_whole(call, what, false);
    } else if ((lookup_open && (failure.code == 53 || failure.code == 76)) ||
               (option_file_open && failure.code == 53)) {
      // The area does not hold the file, or there is no corvane.cfg: the call goes on without a
      // report.
      ++recoveries;
      EXPECT_EQ(status, 0) << what;
      EXPECT_EQ(call.restarts(), 0) << what;
      EXPECT_FALSE(report_written) << what;
      expect_log_whole(call, what, false);
    } else {
      ++reports;
      EXPECT_EQ(status, 0) << what;
      EXPECT_EQ(call.restarts(), 0) << what;
      EXPECT_THAT(call.screen_text(), HasSubstr("Critical Error in Corvane")) << what;
      EXPECT_THAT(call.screen_text(),
                  HasSubstr("Error " + std::to_string(failure.code) + "  At Program Counter"))
          << what;
      ASSERT_TRUE(report_written) << what;
      const std::string err = call.read_door_file("corvane.err");
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 5) << what;
      EXPECT_THAT(err, HasSubstr("Error  " + std::to_string(failure.code) + ", Program Counter= ")) << what;
      expect_log_whole(call, what, true);
    }
    expect_users_whole(call, states, what);
    EXPECT_TRUE(call.other_host_files_unchanged()) << what;
    EXPECT_TRUE(call.files_all_closed()) << what;
    if (::testing::Test::HasFatalFailure()) return;
  }
  std::printf(
      "%s host, failure %d: %d runs (%d critical-error reports, %d restarts, %d recoveries of a probe, "
      "lookup or corvane.cfg)\n",
      shape_name(shape), failure.code, operations, reports, restarts, recoveries);
  ::testing::Test::RecordProperty("runs", operations);
}

INSTANTIATE_TEST_SUITE_P(EachHostAndFailureClass, FaultSweep,
                         ::testing::Combine(::testing::Values(HostShape::kConfigBbs, HostShape::kHalvernCfg),
                                            ::testing::ValuesIn(kClasses)),
                         [](const ::testing::TestParamInfo<std::tuple<HostShape, FailureClass>>& info) {
                           return std::string(shape_name(std::get<0>(info.param))) + "Failure" +
                                  std::to_string(std::get<1>(info.param).code);
                         });

}  // namespace
}  // namespace corvane::scenario
