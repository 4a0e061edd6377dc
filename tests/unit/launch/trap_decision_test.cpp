#include <gtest/gtest.h>

#include "app/call_context.h"
#include "app/error_trap.h"

namespace corvane {
namespace {

enum class Mark { None, InfoFile, AreaFile, OptionFile };

struct DecisionCase {
  int code;
  Mark mark;
  TrapAction action;
};

CallContext call_with(Mark mark) {
  CallContext call;
  call.opening_info_file = mark == Mark::InfoFile;
  call.opening_area_file = mark == Mark::AreaFile;
  call.opening_option_file = mark == Mark::OptionFile;
  return call;
}

class TrapDecision : public testing::TestWithParam<DecisionCase> {};

TEST_P(TrapDecision, RowsTriedFromTheTop) {
  EXPECT_EQ(trap_decision(call_with(GetParam().mark), GetParam().code), GetParam().action);
}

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

TEST(Recovers, TheScopesOwnMissClearsItsMarkAndTheCode) {
  CallContext call = call_with(Mark::AreaFile);
  EXPECT_TRUE(recovers(call, Failure(76), TrapAction::RecoverAreaMiss));
  EXPECT_FALSE(call.opening_area_file);
  EXPECT_EQ(call.error_code, 0);
}

TEST(Recovers, AnotherFailureKeepsTheCodeForTheTrap) {
  CallContext call = call_with(Mark::AreaFile);
  const Failure denied(75);
  EXPECT_FALSE(recovers(call, denied, TrapAction::RecoverAreaMiss));
  EXPECT_EQ(call.error_code, 75);
  EXPECT_EQ(call.error_location, denied.location);
}

TEST(Recovers, AMissOfAnotherScopeIsNotRecovered) {
  CallContext call = call_with(Mark::AreaFile);
  EXPECT_FALSE(recovers(call, Failure(53), TrapAction::RecoverMissingOption));
  EXPECT_TRUE(call.opening_area_file);
  EXPECT_EQ(call.error_code, 53);
}

}  // namespace
}  // namespace corvane
