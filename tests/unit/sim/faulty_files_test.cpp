/*
 * Checks a file layer that passes operations on to the real files, logs them, and can make a
 * chosen one throw a Failure instead. A fault is picked either by its number in the count of
 * operations or by a match on operation and path. The fixture prepares a two-line file behind that
 * layer, so the counts in the tests begin with their own first operation.
 */
#include "platform/sim/faulty_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/sim/sim_platform.h"

namespace corvane::sim {
namespace {

using ::testing::ElementsAre;
using ::testing::Field;

struct FaultyFilesTest : ::testing::Test {
  SimPlatform sim;
  // Refers to a part of sim, so sim has to be declared before it.
  FaultyFiles& files = sim.files();

  void SetUp() override {
    // Writing through the real files keeps the setup out of the count and the log; otherwise
    // fail_operation(2, ...) would hit the setup.
    Files& real = sim.linux_files();
    const FileNumber file = real.open_output("lines.txt", Where::current());
    real.write_text(file, "one\r\ntwo\r\n", Where::current());
    real.close(file);
  }
};

TEST_F(FaultyFilesTest, PassesEverythingThroughWhenNoFaultIsArmed) {
  // The file was created as lines.txt, so this opening also relies on names matching without
  // regard to case.
  const FileNumber file = files.open_input("LINES.TXT");
  EXPECT_EQ(files.read_line(file), "one");
  EXPECT_EQ(files.read_line(file), "two");
  EXPECT_TRUE(files.at_end(file));
  files.close(file);
  // Opening, two reads and the end test make 4. The closing is logged as a fifth entry but has the
  // number 0, as it is not counted.
  EXPECT_EQ(files.counted_operations(), 4);
  EXPECT_THAT(files.log(), ElementsAre(Field(&FileOperationRecord::operation, FileOperation::kOpenInput),
                                       Field(&FileOperationRecord::operation, FileOperation::kReadLine),
                                       Field(&FileOperationRecord::operation, FileOperation::kReadLine),
                                       Field(&FileOperationRecord::operation, FileOperation::kAtEnd),
                                       Field(&FileOperationRecord::operation, FileOperation::kClose)));
  EXPECT_EQ(files.log()[2].path, "LINES.TXT");  // operations on a file number carry its path
  EXPECT_EQ(files.log()[4].counted, 0);
}

TEST_F(FaultyFilesTest, TheKthOperationFailsInsteadOfBeingDoneAtTheCallersPlace) {
  // Operations count from 1: the opening is the first and the read is the second.
  files.fail_operation(2, failure::kDeviceIoError);
  const FileNumber file = files.open_input("lines.txt");
  // Taken once, so that the read and the comparison below use the same place.
  const Where here = Where::current();
  try {
    files.read_line(file, here);
    ADD_FAILURE() << "the second operation must fail";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.code, failure::kDeviceIoError);
    EXPECT_EQ(failure.location, location_number(here));
  }
  EXPECT_EQ(files.read_line(file), "one");  // the failed read took nothing
  EXPECT_EQ(files.faults_fired(), 1);
  // Entry 0 is the opening, entry 1 the failed read and entry 2 the read that succeeded.
  EXPECT_TRUE(files.log()[1].failed);
  EXPECT_FALSE(files.log()[2].failed);
}

TEST_F(FaultyFilesTest, AFaultCanPickAnOperationOnOneFile) {
  // The occurrence counts matching operations, not all of them: of the openings below, the second
  // and the fourth match, so the fourth fails. The match ignores case, as the paths are given in
  // small letters.
  files.fail(FileFault{.occurrence = 2,
                       .operation = FileOperation::kOpenRecords,
                       .path_contains = "CALLERS.LOG",
                       .failure_code = failure::kDriveNotReady,
                       .device = DeviceError{2, "C:"}});
  EXPECT_EQ(files.last_device_error().code, 0);
  files.close(files.open_records("C:\\users.bbs", 184));
  files.close(files.open_records("C:\\callers.log", 80));  // the first matching opening succeeds
  files.close(files.open_records("C:\\users.bbs", 184));
  EXPECT_THROW(files.open_records("C:\\callers.log", 80), Failure);
  // The fault brought its own device values, which replace the 0 seen before it fired.
  EXPECT_EQ(files.last_device_error().code, 2);
  EXPECT_EQ(files.last_device_error().name, "C:");
  files.close(files.open_records("C:\\callers.log", 80));  // fails once only
}

TEST_F(FaultyFilesTest, ReportsTheRealDeviceValuesWhenTheFaultHasNone) {
  files.fail_operation(1, failure::kFileNotFound);
  EXPECT_THROW(files.remove("lines.txt"), Failure);
  EXPECT_EQ(files.last_device_error().code, 0);
  EXPECT_EQ(files.last_device_error().name, "");
  // This succeeds because the fault is used up and the failed removal had left the file in place.
  files.remove("lines.txt");
  EXPECT_THROW(files.open_input("lines.txt"), Failure);  // the real failure passes through too
}

}  // namespace
}  // namespace corvane::sim
