#include "gear/sequencer.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "gear/gear_phase.h"
#include "sound/voices.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/recording_bank.h"
#include "tests/support/row_names.h"

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Up = 0, Down = 16383;

struct Event {
  double Tick;
  BufferCall Call;
  bool operator==(const Event&) const = default;
};
void PrintTo(const Event& E, std::ostream* Out) {
  *Out << "@" << E.Tick << " " << Describe(E.Call);
}

// Runs one update per tick over [From, To] with the given values, and
// collects the calls with the tick they came in.
struct Flight {
  RecordingBank Bank;
  std::vector<Event> Events;

  void Hold(double From, double To, double Position, double Lever, double Airspeed) {
    for (double Tick = From; Tick <= To; ++Tick) At(Tick, Position, Lever, Airspeed);
  }
  void At(double Tick, double Position, double Lever, double Airspeed) {
    for (const BufferCall& Call : Bank.Update(Position, Lever, Tick, Airspeed)) {
      Events.push_back({Tick, Call});
    }
  }
};

std::vector<Event> At(double Tick, const std::vector<BufferCall>& Calls) {
  std::vector<Event> Out;
  for (const BufferCall& Call : Calls) Out.push_back({Tick, Call});
  return Out;
}
std::vector<Event> Join(std::initializer_list<std::vector<Event>> Parts) {
  std::vector<Event> Out;
  for (const auto& Part : Parts) Out.insert(Out.end(), Part.begin(), Part.end());
  return Out;
}

TEST(SpeedBand, LowerBoundsAreInclusive) {
  struct Case {
    double Airspeed;
    std::int32_t Band;
  };
  const Case Cases[] = {{250, 1},
                        {180, 1},
                        {179.99, 2},
                        {160, 2},
                        {159.99, 3},
                        {140, 3},
                        {139.99, 4},
                        {120, 4},
                        {119.99, 5},
                        {100, 5},
                        {99.99, 0},
                        {-5, 0},
                        {NaN, 0},
                        {std::numeric_limits<double>::infinity(), 1},
                        {-std::numeric_limits<double>::infinity(), 0}};
  for (const Case& C : Cases) EXPECT_EQ(SelectSpeedBand(C.Airspeed), C.Band) << C.Airspeed;
}

// The whole cycle of the overview: extension at 170 knots, a drop to 150
// with the gear down, retraction.
TEST(GearCycle, ExtendsSwitchesBandsAndRetractsAsDescribed) {
  Flight F;
  F.Hold(1, 1, Up, Up, 170);        // gear up and locked
  F.Hold(2, 3, Up, Down, 170);      // lever down, stamp follows the tick
  F.At(4, 1000, Down, 170);         // last stamp: 4
  F.Hold(5, 59, 5000, Down, 170);   // extending: cue window [44, 53), loop from 53
  F.Hold(60, 69, Down, Down, 170);  // down and locked
  F.Hold(70, 79, Down, Down, 150);  // slower: band 3
  F.At(80, Down, Up, 150);          // lever up: stamp 80
  F.At(81, 12000, Up, 150);         // last stamp: 81
  F.Hold(82, 139, 6000, Up, 150);   // retracting: cue due at 130
  F.Hold(140, 150, Up, Up, 150);    // up and locked

  EXPECT_EQ(F.Events, Join({At(44, PlayedOnce(6)), At(53, StartedLoop(4)),
                            At(70, Then(StoppedLoop(4), StartedLoop(7))),
                            At(130, Then(StoppedLoop(7), PlayedOnce(8)))}));
  EXPECT_EQ(GearSoundState.GearPhase, Retracted);
  EXPECT_EQ(GearSoundState.LoopBand, 0);
  EXPECT_EQ(GearSoundState.SequenceStage, Idle);
}

struct WindowCase {
  const char* Name;
  std::vector<double> ExtendingTicks;  // stamp is 100
  std::optional<double> CueTick;
  double LoopTick;
};

class ExtensionWindow : public testing::TestWithParam<WindowCase> {};

TEST_P(ExtensionWindow, CueInsideNineTicksThenLoop) {
  const WindowCase& Case = GetParam();
  Flight F;
  F.At(100, Up, Down, 150);
  for (double Tick : Case.ExtendingTicks) F.At(Tick, 4000, Down, 150);
  std::vector<Event> Expected;
  if (Case.CueTick) Expected = At(*Case.CueTick, PlayedOnce(9));
  Expected = Join({Expected, At(Case.LoopTick, StartedLoop(7))});
  EXPECT_EQ(F.Events, Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExtensionWindow,
    testing::Values(WindowCase{"OpensAtExactlyForty", {120, 139.5, 140, 141, 149}, 140, 149},
                    WindowCase{"StillOpenAtFortyEightAndAHalf", {120, 148.5, 149}, 148.5, 149},
                    WindowCase{"ClosedAtFortyNine", {120, 149, 150}, std::nullopt, 149},
                    WindowCase{"NoUpdateInsideTheWindow", {139.9, 150.5}, std::nullopt, 150.5}),
    test_support::RowName());

// Gear down with the band 3 loop running.
void GearDownAtBand3(Flight& F) {
  F.At(1, Down, Down, 150);
  ASSERT_EQ(F.Events, At(1, StartedLoop(7)));
  F.Events.clear();
}

TEST(BandChange, EachChangeStopsTheOldLoopBeforeStartingTheNew) {
  Flight F;
  GearDownAtBand3(F);
  F.Hold(2, 3, Down, Down, 130);
  F.Hold(4, 5, Down, Down, 110);
  EXPECT_EQ(F.Events, Join({At(2, Then(StoppedLoop(7), StartedLoop(10))),
                            At(4, Then(StoppedLoop(10), StartedLoop(13)))}));
  EXPECT_EQ(GearSoundState.LoopBand, 5);
  // A switch costs at most six device calls.
  EXPECT_EQ(Then(StoppedLoop(7), StartedLoop(10)).size(), 6u);
}

TEST(BelowHundred, StopsTheLoopAndKeepsItsBand) {
  Flight F;
  GearDownAtBand3(F);
  F.Hold(2, 3, Down, Down, 90);
  F.Hold(4, 5, Down, Down, 150);  // same band again: stays silent
  F.Hold(6, 6, Down, Down, NaN);  // no band: one status query while a band is named
  F.At(7, Down, Down, 130);       // another band: its loop starts
  EXPECT_EQ(F.Events,
            Join({At(2, StoppedLoop(7)), At(3, {{7, "GetStatus", 0}}), At(6, {{7, "GetStatus", 0}}),
                  At(7, Then({{7, "GetStatus", 0}}, StartedLoop(10)))}));
  EXPECT_EQ(GearSoundState.SequenceStage, LoopRunning);
  EXPECT_EQ(GearSoundState.LoopBand, 4);
}

TEST(Retraction, CueOfTheBandCurrentWhenDueAndWaitsForABand) {
  Flight F;
  GearDownAtBand3(F);
  F.At(200, Down, Up, 150);         // stamp 200, due at 249
  F.Hold(201, 240, 8000, Up, 130);  // band changes do not switch while retracting
  F.At(249, 8000, Up, 90);          // due, but no band: the loop stops, nothing plays
  F.At(250, 7000, Up, 110);         // band 5 at last: its cue
  F.At(251, 6000, Up, 110);
  EXPECT_EQ(F.Events,
            Join({At(249, StoppedLoop(7)), At(250, Then({{7, "GetStatus", 0}}, PlayedOnce(14)))}));
  EXPECT_EQ(GearSoundState.SequenceStage, Idle);
  EXPECT_EQ(GearSoundState.LoopBand, 3);
}

TEST(Retraction, GearUpBeforeTheCueIsDueStopsTheLoopThere) {
  Flight F;
  F.At(1, Down, Down, 170);  // loop 2 starts
  F.At(300, Down, Up, 170);  // stamp 300
  F.Hold(301, 309, 5000, Up, 170);
  F.At(310, Up, Up, 170);  // fully up at +10: the loop must not roar on
  F.Hold(311, 319, Up, Up, 170);
  // The next extension: no cue (the stage is still LoopRunning), one loop.
  F.At(320, Up, Down, 170);
  F.Hold(321, 380, 5000, Down, 170);
  EXPECT_EQ(F.Events,
            Join({At(1, StartedLoop(4)), At(310, StoppedLoop(4)), At(369, StartedLoop(4))}));
  EXPECT_EQ(GearSoundState.SequenceStage, LoopRunning);
}

TEST(Retraction, LeverUpBeforeTheLoopSkipsBothCuesOfThatCycleOnly) {
  Flight F;
  F.At(100, Up, Down, 150);
  F.Hold(101, 144, 4000, Down, 150);  // cue at 140
  F.Hold(145, 159, 4000, Up, 150);    // retracting with the cue played: no retraction cue
  F.At(160, Up, Up, 150);
  F.At(200, Up, Down, 150);
  F.Hold(201, 260, 4000, Down, 150);  // no cue (DownCuePlayed survives), loop at 249
  F.Hold(261, 261, Down, Down, 150);
  F.At(300, Down, Up, 150);
  F.Hold(301, 360, 4000, Up, 150);  // complete again: cue at 349
  EXPECT_EQ(F.Events, Join({At(140, PlayedOnce(9)), At(249, StartedLoop(7)),
                            At(349, Then(StoppedLoop(7), PlayedOnce(8)))}));
}

TEST(Retraction, ReversedAfterItsCueInTheSameBandHangsSilent) {
  Flight F;
  GearDownAtBand3(F);
  F.At(200, Down, Up, 150);
  F.Hold(201, 255, 8000, Up, 150);    // cue at 249
  F.Hold(256, 300, 8000, Down, 150);  // lever down again: Extending, same band
  F.Hold(301, 320, Down, Down, 150);  // Extended: still silent
  EXPECT_EQ(F.Events, At(249, Then(StoppedLoop(7), PlayedOnce(8))));
}

TEST(SteadyStates, MakeNoDeviceCall) {
  struct Case {
    const char* Name;
    double Position, Lever, Airspeed;
  };
  const Case Cases[] = {{"GearUpAndLocked", Up, Up, 200},
                        {"ExtendCommanded", Up, Down, 170},
                        {"Unclassified", 8000, 1, 150},
                        {"DownWithItsLoopRunning", Down, Down, 130}};
  for (const Case& C : Cases) {
    Flight F;
    F.Hold(1, 1, C.Position, C.Lever, C.Airspeed);
    F.Events.clear();
    F.Hold(2, 200, C.Position, C.Lever, C.Airspeed);
    EXPECT_TRUE(F.Events.empty()) << C.Name;
  }
}

TEST(EmptySlots, AreSkippedWhileTheStateMovesOn) {
  Flight F;
  F.Bank.Empty(6);
  F.Bank.Empty(4);
  F.At(100, Up, Down, 170);
  F.At(140, 4000, Down, 170);
  EXPECT_EQ(GearSoundState.SequenceStage, DownCuePlayed);
  F.At(149, 4000, Down, 170);
  EXPECT_EQ(GearSoundState.SequenceStage, LoopRunning);
  EXPECT_EQ(GearSoundState.LoopBand, 2);
  EXPECT_TRUE(F.Events.empty());
}

TEST(UpdatePath, AllocatesNothingOverAWholeCycle) {
  Flight F;
  F.Bank.Log.reserve(1000);  // the recording itself must not count
  allocation_counter::Start();
  for (double Tick = 1; Tick <= 400; ++Tick) {
    const double Lever = Tick < 200 ? Down : Up;
    const double Position = Tick < 20    ? 0
                            : Tick < 180 ? 8000
                            : Tick < 200 ? Down
                            : Tick < 380 ? 6000
                                         : 0;
    GearSoundCallback(Position, Lever, Tick, Tick < 100 ? 170 : 150);
  }
  EXPECT_EQ(allocation_counter::Stop(), 0);
  EXPECT_FALSE(F.Bank.Log.empty());  // the cycle did make device calls
}

TEST(UpdatePath, ReturnsMinusOneForAnyValues) {
  RecordingBank Bank;
  const double Values[] = {NaN, std::numeric_limits<double>::infinity(), -1, 0, 1000, 16383, 1e300};
  for (double A : Values)
    for (double B : Values) EXPECT_EQ(GearSoundCallback(A, B, A, B), -1.0);
}

}  // namespace
