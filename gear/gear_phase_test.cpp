/*
 * Checks the phase rules by calling UpdateGearPhase directly, without the sequencer or any sound
 * buffer. A table covers single updates: each row gives a full entry record, the inputs and the
 * full record expected afterwards, mostly at the edges of the rules and for odd inputs. The stream
 * tests instead carry one record through several updates, to show what is kept from one call to
 * the next. Each test works on a local record, so the module's own GearSoundState is not touched
 * and the order of the tests does not matter.
 */
#include "gear/gear_phase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/support/row_names.h"

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// A state in the middle of a retraction, with a loop on record.
constexpr GearSoundStateRecord MidRetraction{Retracting, 77.0, LoopRunning, 3};
// The stamp of 12, like the 77 above, differs from the ticks of the rows that start here, so a
// kept stamp can't be mistaken for a fresh one.
constexpr GearSoundStateRecord Down{Extended, 12.0, LoopRunning, 2};

// Expected holds the whole record, not just the phase, so a rule that changes a field it should
// leave alone fails the row.
struct PhaseCase {
  const char* Name;
  GearSoundStateRecord Entry;
  double Position;
  double Lever;
  double Tick;
  GearSoundStateRecord Expected;
};

// Some rows depend on rule order: fully down with the lever up at first classifies as Extended,
// then rule 4 overwrites that with RetractCommanded and stamps tick 5. Others show that the limits
// are not symmetrical: 16384 with the lever down matches no rule, yet 20000 with the lever up
// still counts as commanded, because rule 4 has no upper bound.
const PhaseCase PhaseCases[] = {
    {"FirstUpdateDownAndLocked", InitialGearSoundState, 16383, 16383, 5, {Extended, 0.0, Idle, 0}},
    {"FirstUpdateDownLeverUp",
     InitialGearSoundState,
     16383,
     0,
     5,
     {RetractCommanded, 5.0, Idle, 0}},
    {"FirstUpdateUpLeverDown", InitialGearSoundState, 0, 16383, 6, {ExtendCommanded, 6.0, Idle, 0}},
    {"FirstUpdateUpOddLever", InitialGearSoundState, 0, 8000, 6, {Retracted, 0.0, Idle, 0}},
    {"FirstUpdateDownOddLever", InitialGearSoundState, 16383, 1, 6, {Extended, 0.0, Idle, 0}},
    {"FirstUpdateMidTravelOddLever", InitialGearSoundState, 8000, 8000, 6, InitialGearSoundState},
    {"ExactlyThousandIsStillCommanded",
     {Retracted, 1.0, Idle, 0},
     1000,
     16383,
     9,
     {ExtendCommanded, 9.0, Idle, 0}},
    {"AboveThousandIsExtending",
     {ExtendCommanded, 9.0, Idle, 0},
     1000.001,
     16383,
     10,
     {Extending, 9.0, Idle, 0}},
    {"FractionBelowFullIsExtending",
     {Extending, 9.0, Idle, 0},
     16382.999,
     16383,
     10,
     {Extending, 9.0, Idle, 0}},
    {"FullyDownIsExtended", {Extending, 9.0, Idle, 0}, 16383, 16383, 10, {Extended, 9.0, Idle, 0}},
    {"BeyondFullyDownKeepsPhase",
     {Extending, 9.0, Idle, 0},
     16384,
     16383,
     10,
     {Extending, 9.0, Idle, 0}},
    {"Exactly12000IsStillCommanded", Down, 12000, 0, 30, {RetractCommanded, 30.0, LoopRunning, 2}},
    {"Below12000IsRetracting", Down, 11999.5, 0, 30, {Retracting, 12.0, LoopRunning, 2}},
    {"BeyondFullyDownLeverUpIsCommanded",
     Down,
     20000,
     0,
     31,
     {RetractCommanded, 31.0, LoopRunning, 2}},
    {"UpAndLeverDownIsCommandedNotRetracted",
     {Retracted, 1.0, Idle, 0},
     0,
     16383,
     40,
     {ExtendCommanded, 40.0, Idle, 0}},
    {"UpAndLockedClearsBandOnly", MidRetraction, 0, 0, 90, {Retracted, 77.0, LoopRunning, 0}},
    {"UpAndLockedAfterJump", Down, 0, 0, 90, {Retracted, 12.0, LoopRunning, 0}},
    {"BelowZeroLeverUpKeepsEverything", MidRetraction, -1, 0, 90, MidRetraction},
    {"LeverDownDuringRetraction",
     MidRetraction,
     5000,
     16383,
     91,
     {Extending, 77.0, LoopRunning, 3}},
    {"OddLeverKeepsPhase", MidRetraction, 5000, 8191.5, 92, MidRetraction},
    {"NaNPositionKeepsPhase", MidRetraction, NaN, 0, 93, MidRetraction},
    {"NaNLeverKeepsPhase", MidRetraction, 0, NaN, 93, MidRetraction},
    {"InfiniteLeverKeepsPhase", MidRetraction, 0, Inf, 93, MidRetraction},
    // Infinities compare like any other number beyond the limits.
    {"InfinitePositionLeverUpIsCommanded",
     Down,
     Inf,
     0,
     94,
     {RetractCommanded, 94.0, LoopRunning, 2}},
    {"NegativeInfinityLeverDownIsCommanded",
     MidRetraction,
     -Inf,
     16383,
     95,
     {ExtendCommanded, 95.0, LoopRunning, 3}},
    {"NaNTickTakesNaNStamp",
     {Retracted, 1.0, Idle, 0},
     0,
     16383,
     NaN,
     {ExtendCommanded, NaN, Idle, 0}},
};

class PhaseRules : public testing::TestWithParam<PhaseCase> {};

TEST_P(PhaseRules, LeaveTheRecordAsExpected) {
  const PhaseCase& Case = GetParam();
  // The update changes its record in place, so it is given a copy and the shared row stays as
  // written.
  GearSoundStateRecord State = Case.Entry;
  UpdateGearPhase(State, Case.Position, Case.Lever, Case.Tick);
  EXPECT_EQ(State.GearPhase, Case.Expected.GearPhase);
  // NaN is unequal even to itself, so EXPECT_EQ would fail on a correctly stored NaN stamp.
  if (std::isnan(Case.Expected.PhaseStamp)) {
    EXPECT_TRUE(std::isnan(State.PhaseStamp));
  } else {
    EXPECT_EQ(State.PhaseStamp, Case.Expected.PhaseStamp);
  }
  // The phase rules never write the stage, so every row expects the one it entered with. The band
  // can only stay or become 0.
  EXPECT_EQ(State.SequenceStage, Case.Expected.SequenceStage);
  EXPECT_EQ(State.LoopBand, Case.Expected.LoopBand);
}

INSTANTIATE_TEST_SUITE_P(Table, PhaseRules, testing::ValuesIn(PhaseCases), test_support::RowName());

// The four waiting updates carry ticks 100 to 103, and position 1000 still counts as waiting. The
// update at 1500 has tick 104 but leaves the stamp at 103, the moment from which the sequencer
// counts its delays.
TEST(PhaseStream, StampFollowsTheTickWhileTheGearWaitsBelowTheLimit) {
  GearSoundStateRecord State = {Retracted, 0.0, Idle, 0};
  const double Positions[] = {0, 0, 200, 1000};
  double Tick = 100;
  for (double Position : Positions) {
    UpdateGearPhase(State, Position, 16383, Tick);
    EXPECT_EQ(State.GearPhase, ExtendCommanded);
    EXPECT_EQ(State.PhaseStamp, Tick);
    ++Tick;
  }
  UpdateGearPhase(State, 1500, 16383, Tick);
  EXPECT_EQ(State.GearPhase, Extending);
  EXPECT_EQ(State.PhaseStamp, Tick - 1);
}

// Position 4000 is neither end of the travel and lever 3 is neither up nor down, so nothing
// matches until the lever reads 0 and rule 5 applies.
TEST(PhaseStream, UnclassifiedLastsUntilSomeRuleHolds) {
  GearSoundStateRecord State = InitialGearSoundState;
  for (double Tick = 1; Tick <= 5; ++Tick) {
    UpdateGearPhase(State, 4000, 3, Tick);
    EXPECT_EQ(State.GearPhase, Unclassified);
  }
  UpdateGearPhase(State, 4000, 0, 6);
  EXPECT_EQ(State.GearPhase, Retracting);
  // No rule ever brings Unclassified back.
  UpdateGearPhase(State, 4000, 3, 7);
  EXPECT_EQ(State.GearPhase, Retracting);
}

TEST(PhaseStream, NormalCycleWalksEveryPhaseInOrder) {
  GearSoundStateRecord State = InitialGearSoundState;
  struct Step {
    double Position, Lever;
    std::int32_t Phase;
  };
  // One update per step is enough, because the phase follows from that call's position and lever
  // and not from how long they have lasted. The lever moves first at both ends, which is what
  // brings out the two commanded phases.
  const Step Cycle[] = {
      {0, 0, Retracted},        {0, 16383, ExtendCommanded},  {5000, 16383, Extending},
      {16383, 16383, Extended}, {16383, 0, RetractCommanded}, {6000, 0, Retracting},
      {0, 0, Retracted}};
  double Tick = 1;
  for (const Step& S : Cycle) {
    UpdateGearPhase(State, S.Position, S.Lever, Tick++);
    EXPECT_EQ(State.GearPhase, S.Phase) << "at position " << S.Position;
  }
}

}  // namespace
