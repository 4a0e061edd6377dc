/*
 * Checks which action an error code leads to, depending on the file being opened when it struck,
 * and how a scope claims a failure as its own. The opening marks in TrapState carry that context
 * from the failing operation to the decision. A scope names the one action it can handle: on a
 * match the failure is used up, otherwise its code stays in the state for the trap.
 */
#include <gtest/gtest.h>

#include "call/trap.h"

namespace corvane {
namespace {

enum class Mark { None, InfoFile, AreaFile, OptionFile };

struct DecisionCase {
  int code;
  Mark mark;
  TrapAction action;
};

// Comparing each flag with the same single mark sets one at most, so no case depends on two files
// being opened at once.
TrapState trap_with(Mark mark) {
  TrapState trap;
  trap.opening_info_file = mark == Mark::InfoFile;
  trap.opening_area_file = mark == Mark::AreaFile;
  trap.opening_option_file = mark == Mark::OptionFile;
  return trap;
}

class TrapDecision : public testing::TestWithParam<DecisionCase> {};

// Order decides where several rows could match: 71 while an area file is opened restarts the
// machine, because that row comes before those for files.
TEST_P(TrapDecision, RowsTriedFromTheTop) {
  EXPECT_EQ(trap_decision(trap_with(GetParam().mark), GetParam().code), GetParam().action);
}

// One code can end in four ways: 53 gives a report for the info file, a recovery for an area or
// option file, and a critical report without a mark. 76 is recovered only for an area file.
INSTANTIATE_TEST_SUITE_P(Rows, TrapDecision,
                         testing::Values(
                             // Overflow and drive not ready restart whatever operation failed.
                             DecisionCase{6, Mark::None, TrapAction::RestartMachine},
                             DecisionCase{71, Mark::AreaFile, TrapAction::RestartMachine},
                             DecisionCase{71, Mark::InfoFile, TrapAction::RestartMachine},
                             DecisionCase{53, Mark::InfoFile, TrapAction::InfoFileReport},
                             DecisionCase{76, Mark::InfoFile, TrapAction::CriticalReport},
                             DecisionCase{53, Mark::AreaFile, TrapAction::RecoverAreaMiss},
                             DecisionCase{76, Mark::AreaFile, TrapAction::RecoverAreaMiss},
                             DecisionCase{75, Mark::AreaFile, TrapAction::CriticalReport},
                             DecisionCase{53, Mark::OptionFile, TrapAction::RecoverMissingOption},
                             DecisionCase{76, Mark::OptionFile, TrapAction::CriticalReport},
                             DecisionCase{62, Mark::OptionFile, TrapAction::CriticalReport},
                             DecisionCase{53, Mark::None, TrapAction::CriticalReport},
                             DecisionCase{76, Mark::None, TrapAction::CriticalReport},
                             DecisionCase{11, Mark::None, TrapAction::CriticalReport}));

// The mark has to go along with the code: if it stayed set, a later 53 from some other operation
// would be taken for a missing area file.
TEST(Recovers, TheScopesOwnMissClearsItsMarkAndTheCode) {
  TrapState trap = trap_with(Mark::AreaFile);
  EXPECT_TRUE(recovers(trap, Failure(76), TrapAction::RecoverAreaMiss));
  EXPECT_FALSE(trap.opening_area_file);
  EXPECT_EQ(trap.error_code, 0);
}

TEST(Recovers, AnotherFailureKeepsTheCodeForTheTrap) {
  TrapState trap = trap_with(Mark::AreaFile);
  // Held in a variable because the failure's own location is compared below with the one kept in
  // the state.
  const Failure denied(75);
  EXPECT_FALSE(recovers(trap, denied, TrapAction::RecoverAreaMiss));
  EXPECT_EQ(trap.error_code, 75);
  EXPECT_EQ(trap.error_location, denied.location);
}

// With the area mark set, 53 means RecoverAreaMiss, which is not the action asked for. The mark
// stays set so that a later decision still sees which file was being opened.
TEST(Recovers, AMissOfAnotherScopeIsNotRecovered) {
  TrapState trap = trap_with(Mark::AreaFile);
  EXPECT_FALSE(recovers(trap, Failure(53), TrapAction::RecoverMissingOption));
  EXPECT_TRUE(trap.opening_area_file);
  EXPECT_EQ(trap.error_code, 53);
}

}  // namespace
}  // namespace corvane
