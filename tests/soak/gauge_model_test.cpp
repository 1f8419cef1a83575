// The soak's model on its own, against moments of a gear cycle whose device
// calls the gauge's rules fix: the model and the module agreeing over a
// long soak would prove little if the model had the rules wrong the same
// way.
#include "tests/soak/gauge_model.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using gauge_model::Call;
using standin::DeviceOp;

struct Moment {
  double Position;
  double Lever;
  double Tick;
  double Airspeed;
  std::uint64_t Clock = 0;
};

struct SlotCall {
  int Slot;
  DeviceOp Op;
  std::uint32_t Value = 0;
  bool Fails = false;
};

struct RuleCase {
  const char* Name;
  std::vector<Moment> Before;
  Moment Last;
  std::vector<SlotCall> Expected;  // the calls of the last update
  unsigned FailingQueries = 0;     // status queries of the last update that fail,
  unsigned PassingFirst = 0;       // after this many that do not
};

constexpr double Up = 0.0;
constexpr double Down = 16383.0;
// An up cue of 1.3 s of 16-bit mono at 22050 Hz: 28665 frames, which take
// 57330 output frames at 44100 Hz.
constexpr std::uint64_t CueAt = 1000;
constexpr std::uint64_t CueEnds = CueAt + 57330;

SlotCall Query(int Slot, std::uint32_t Status) {
  return {Slot, DeviceOp::GetStatus, Status};
}
SlotCall Rewind(int Slot) {
  return {Slot, DeviceOp::SetCurrentPosition, 0};
}

// Gear down at 150 knots (band 3) with its loop (slot 7) running, lever up,
// retraction cue (slot 8) at tick 59 and clock CueAt, then lever down at 170
// knots (band 2): the loop switches to slot 4.
const std::vector<Moment> CueThenOtherBand = {{Down, Down, 0, 150},
                                              {Down, Up, 10, 150},
                                              {5000, Up, 59, 150, CueAt},
                                              {5000, Down, 60, 170, CueAt + 1}};

const std::vector<RuleCase>& RuleCases() {
  static const std::vector<RuleCase> Cases = {
      {"DownCueFortyTicksAfterTheStamp",
       {{Up, Up, 0, 150}, {Up, Down, 100, 150}, {5000, Down, 139.5, 150}},
       {5000, Down, 140, 150},
       {Query(9, 0), Rewind(9), {9, DeviceOp::Play, 0}}},
      {"DownCueHalfATickBeforeTheLoop",
       {{Up, Up, 0, 150}, {Up, Down, 100, 150}},
       {5000, Down, 148.5, 150},
       {Query(9, 0), Rewind(9), {9, DeviceOp::Play, 0}}},
      {"LoopAndNoCueFortyNineTicksAfterTheStamp",
       {{Up, Up, 0, 150}, {Up, Down, 100, 150}},
       {5000, Down, 149, 150},
       {Query(7, 0), Rewind(7), {7, DeviceOp::Play, 1}}},
      {"BandEdgeSwitchesTheLoop",
       {{Down, Down, 0, 180}},
       {Down, Down, 1, 179.99},
       {Query(1, 5),
        {1, DeviceOp::Stop},
        Rewind(1),
        Query(4, 0),
        Rewind(4),
        {4, DeviceOp::Play, 1}}},
      {"BelowHundredStopsTheLoop",
       {{Down, Down, 0, 150}},
       {Down, Down, 1, 99.99},
       {Query(7, 5), {7, DeviceOp::Stop}, Rewind(7)}},
      {"SameBandAfterBelowHundredStaysSilent",
       {{Down, Down, 0, 150}, {Down, Down, 1, 99.99}},
       {Down, Down, 2, 150},
       {}},
      {"GearUpBeforeTheCueStopsTheLoopItClears",
       {{Down, Down, 0, 150}, {Down, Up, 10, 150}, {5000, Up, 20, 150}},
       {Up, Up, 30, 150},
       {Query(7, 5), {7, DeviceOp::Stop}, Rewind(7)}},
      {"CueOnItsLastFrameIsLeftPlaying",
       CueThenOtherBand,
       {5000, Up, 61, 150, CueEnds - 1},
       {Query(4, 5), {4, DeviceOp::Stop}, Rewind(4), Query(8, 1)}},
      {"CueThatHasEndedPlaysAgain",
       CueThenOtherBand,
       {5000, Up, 61, 150, CueEnds},
       {Query(4, 5),
        {4, DeviceOp::Stop},
        Rewind(4),
        Query(8, 0),
        Rewind(8),
        {8, DeviceOp::Play, 0}}},
      // The word still holds the 0 of the loop's start: the loop is left
      // running and the cue is played again.
      {"FailedQueriesDecideOnTheWordLeftBefore",
       CueThenOtherBand,
       {5000, Up, 61, 150, CueAt + 2},
       {{4, DeviceOp::GetStatus, 0, true},
        {8, DeviceOp::GetStatus, 0, true},
        Rewind(8),
        {8, DeviceOp::Play, 0}},
       2},
      // The word holds the loop's status: the cue that has ended is not
      // played again.
      {"FailedQueryTakesTheStatusOfAnotherSlot",
       CueThenOtherBand,
       {5000, Up, 61, 150, CueEnds},
       {Query(4, 5), {4, DeviceOp::Stop}, Rewind(4), {8, DeviceOp::GetStatus, 0, true}},
       1,
       1},
  };
  return Cases;
}

TEST(GaugeModel, PredictsTheCallsTheRulesFix) {
  for (const RuleCase& Case : RuleCases()) {
    // A folder of usual files gives slot k the k-th buffer the model makes.
    gauge_model::Gauge Model(1);
    Model.Install(gauge_model::Folder{});
    for (const Moment& M : Case.Before)
      Model.Update(M.Position, M.Lever, M.Tick, M.Airspeed, M.Clock);
    if (Case.FailingQueries > 0)
      Model.Injected.Inject(standin::Call::GetStatus, Case.PassingFirst, Case.FailingQueries);
    const Moment& M = Case.Last;
    const gauge_model::Calls Got = Model.Update(M.Position, M.Lever, M.Tick, M.Airspeed, M.Clock);
    // The plan was the stand-in's too; no one else is to meet it.
    Model.Injected.Clear();
    gauge_model::Calls Expected;
    for (const SlotCall& C : Case.Expected)
      Expected.push_back(Call{static_cast<std::uint32_t>(C.Slot), C.Op, C.Value, C.Fails});
    EXPECT_EQ(Got, Expected) << Case.Name << "; the model ends with " << Model.Describe();
  }
}

}  // namespace
