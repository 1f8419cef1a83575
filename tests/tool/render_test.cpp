// Rendering snapshot streams through the real module: the trace of device
// calls, row for row, against what the gauge's rules say it must be. The
// expected rows are worked out from the rules by hand, update by update, in
// the comments beside each input row.
#include "tools/render/render.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/tool/tool_fixture.h"
#include "tools/sounds/demo_sounds.h"
#include "tools/sounds/sound_stage.h"

namespace gearwind {
namespace {

// The Overview's gear cycle at 170 knots (band 2), slowing to 150 (band 3)
// with the gear down. Loop 2 is slot 4, DownCue 2 slot 6, Loop 3 slot 7,
// UpCue 3 slot 8.
const char* const OverviewCycle =
    "time,tick,airspeed,lever,position\n"
    "0.000,1000,170,0,0\n"          // 1: Retracted
    "0.055,1001,170,16383,0\n"      // 2: ExtendCommanded, stamp 1001
    "0.110,1002,170,16383,500\n"    // 3: ExtendCommanded, stamp 1002
    "0.165,1003,170,16383,2000\n"   // 4: Extending; the cue is due from 1042
    "1.540,1030,170,16383,8000\n"   // 5: before the cue's window
    "2.200,1042,170,16383,9000\n"   // 6: DownCue 2 plays once
    "2.365,1045,170,16383,9500\n"   // 7: cue played, loop not yet due (1051)
    "2.695,1051,170,16383,12000\n"  // 8: Loop 2 starts
    "3.190,1060,170,16383,16383\n"  // 9: Extended, band 2 loop running: nothing
    "5.500,1100,150,16383,16383\n"  // 10: band 3: Loop 2 stops, Loop 3 starts
    "11.000,1200,150,0,16383\n"     // 11: RetractCommanded, stamp 1200, loop is band 3's
    "11.055,1201,150,0,12000\n"     // 12: RetractCommanded, stamp 1201
    "11.110,1202,150,0,11000\n"     // 13: Retracting; the cue is due from 1250
    "13.695,1249,150,0,3000\n"      // 14: not yet
    "13.750,1250,150,0,2000\n"      // 15: Loop 3 stops, UpCue 3 plays once
    "14.300,1260,150,0,0\n";        // 16: Retracted

const char* const OverviewTrace =
    "update,tick,buffer,call,value\n"
    "6,1042,6,GetStatus,0\n"
    "6,1042,6,SetCurrentPosition,0\n"
    "6,1042,6,Play,0\n"
    "8,1051,4,GetStatus,0\n"
    "8,1051,4,SetCurrentPosition,0\n"
    "8,1051,4,Play,1\n"
    "10,1100,4,GetStatus,5\n"  // playing and looping
    "10,1100,4,Stop,\n"
    "10,1100,4,SetCurrentPosition,0\n"
    "10,1100,7,GetStatus,0\n"
    "10,1100,7,SetCurrentPosition,0\n"
    "10,1100,7,Play,1\n"
    "15,1250,7,GetStatus,5\n"
    "15,1250,7,Stop,\n"
    "15,1250,7,SetCurrentPosition,0\n"
    "15,1250,8,GetStatus,0\n"
    "15,1250,8,SetCurrentPosition,0\n"
    "15,1250,8,Play,0\n";

// Gear found down at 130 knots (band 4, Loop 4 is slot 10), then below 100
// and back: the loop stops and stays stopped in its own band; another band
// starts its own loop.
const char* const BelowHundred =
    "time,tick,airspeed,lever,position\n"
    "0.0,10,130,16383,16383\n"   // 1: Unclassified to Extended: Loop 4 starts at once
    "0.1,11,90,16383,16383\n"    // 2: below 100: Loop 4 stops
    "0.2,12,95,16383,16383\n"    // 3: below 100: asks, Loop 4 is not looping
    "0.3,13,130,16383,16383\n"   // 4: band 4 again, its loop was the last ordered: nothing
    "0.4,14,nan,16383,16383\n"   // 5: no band: asks again
    "0.5,15,125,16383,16383\n"   // 6: band 4: nothing
    "0.6,16,145,16383,16383\n";  // 7: band 3: Loop 4 asked (silent), Loop 3 starts

const char* const BelowHundredTrace =
    "update,tick,buffer,call,value\n"
    "1,10,10,GetStatus,0\n"
    "1,10,10,SetCurrentPosition,0\n"
    "1,10,10,Play,1\n"
    "2,11,10,GetStatus,5\n"
    "2,11,10,Stop,\n"
    "2,11,10,SetCurrentPosition,0\n"
    "3,12,10,GetStatus,0\n"
    "5,14,10,GetStatus,0\n"
    "7,16,10,GetStatus,0\n"
    "7,16,7,GetStatus,0\n"
    "7,16,7,SetCurrentPosition,0\n"
    "7,16,7,Play,1\n";

// The Overview's cycle with the files of slots 1 and 4 missing: every
// buffer after them gets another serial, and the empty Loop 2 takes no
// calls at all.
const char* const OverviewTraceWithoutSlots1And4 =
    "update,tick,buffer,call,value\n"
    "6,1042,6,GetStatus,0\n"
    "6,1042,6,SetCurrentPosition,0\n"
    "6,1042,6,Play,0\n"
    "10,1100,7,GetStatus,0\n"
    "10,1100,7,SetCurrentPosition,0\n"
    "10,1100,7,Play,1\n"
    "15,1250,7,GetStatus,5\n"
    "15,1250,7,Stop,\n"
    "15,1250,7,SetCurrentPosition,0\n"
    "15,1250,8,GetStatus,0\n"
    "15,1250,8,SetCurrentPosition,0\n"
    "15,1250,8,Play,0\n";

struct TraceCase {
  const char* Name;
  const char* Snapshots;
  std::vector<int> MissingSlots;
  const char* Trace;
};

class RenderedTrace : public testing::TestWithParam<TraceCase> {};

TEST_P(RenderedTrace, MatchesTheRulesRowForRow) {
  const TraceCase& Case = GetParam();
  Scratch Folder;
  WriteText(Folder / "flight.csv", Case.Snapshots);
  std::string Sounds;
  if (!Case.MissingSlots.empty()) {
    WriteDemoSounds(Folder / "Sound");
    for (int Slot : Case.MissingSlots) fs::remove(Folder / "Sound" / SlotFileName(Slot));
    Sounds = " --sounds Sound";
  }
  const ToolRun Run = RunGearwind("render flight.csv --trace trace.csv" + Sounds, Folder.Root);
  ASSERT_EQ(Run.Status, 0) << Run.Err;
  EXPECT_EQ(ReadText(Folder / "trace.csv"), Case.Trace);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, RenderedTrace,
    testing::Values(TraceCase{"OverviewCycle", OverviewCycle, {}, OverviewTrace},
                    TraceCase{"GearDownBelowHundred", BelowHundred, {}, BelowHundredTrace},
                    TraceCase{"EmptySlotsLeaveTheOthersLabelled",
                              OverviewCycle,
                              {1, 4},
                              OverviewTraceWithoutSlots1And4}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// What the timeline is drawn from: the gauge's phases and the spans in
// which each slot sounded.
TEST(RenderFlight, FindsPhasesAndSpansOfTheCycle) {
  const Flight Run = ParseInput(OverviewCycle, "overview.csv");
  RenderResult Result;
  std::size_t Frames = 0;
  {
    SoundStage Stage(std::nullopt);
    Result = RenderFlight(Run, MODULE_PATH,
                          [&Frames](const std::int16_t*, std::size_t Count) { Frames += Count; });
  }
  // The last row lasts as long as the one before it: 14.3 s + 0.55 s.
  EXPECT_DOUBLE_EQ(Result.End, 14.85);
  EXPECT_EQ(Frames, static_cast<std::size_t>(std::llround(14.85 * 44100)));
  for (bool Loaded : Result.SlotLoaded) EXPECT_TRUE(Loaded);

  const std::vector<std::int32_t> Phases = {0, 1, 1, 2, 2, 2, 2, 2, 3, 3, 4, 4, 5, 5, 5, 0};
  EXPECT_EQ(Result.Phases, Phases);

  ASSERT_EQ(Result.Spans.size(), 4u);
  const struct {
    int Slot;
    double Start, End;
    bool Looped;
  } Spans[] = {
      {6, 2.2, 2.7, false},      // the 0.5 s extension cue, its whole buffer
      {4, 2.695, 5.5, true},     // Loop 2 until the band changes
      {7, 5.5, 13.75, true},     // Loop 3 until the retraction cue
      {8, 13.75, 14.85, false},  // the 1.3 s cue, cut by the end of the render
  };
  for (std::size_t I = 0; I < 4; ++I) {
    EXPECT_EQ(Result.Spans[I].Slot, Spans[I].Slot) << I;
    EXPECT_NEAR(Result.Spans[I].Start, Spans[I].Start, 1e-9) << I;
    EXPECT_NEAR(Result.Spans[I].End, Spans[I].End, 1e-9) << I;
    EXPECT_EQ(Result.Spans[I].Looped, Spans[I].Looped) << I;
  }
}

// The render counts the samples the device clips when a cue sounds over
// its loop, says so, and agrees with the audio it wrote: every clipped
// sample sits on the 16-bit limit there. The demo set never clips.
TEST(RenderLevels, TheClippedSamplesAreCountedAndWarnedOf) {
  // The extension cue at 1042 and the loop at 1050 overlap by 0.45 s.
  const std::string Overlap =
      "time,tick,airspeed,lever,position\n"
      "0.0,1000,170,16383,0\n"
      "0.1,1042,170,16383,2000\n"
      "0.15,1050,170,16383,4000\n"
      "1.0,1051,170,16383,6000\n";
  const struct {
    const char* Name;
    bool Loud;
  } Cases[] = {{"demo set", false}, {"loud set", true}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    Scratch Folder;
    WriteDemoSounds(Folder / "Sound");
    WriteText(Folder / "overlap.csv", Overlap);
    if (C.Loud) {
      for (int Slot : {4, 6})
        ASSERT_EQ(std::system(("sox -q -n -r 22050 -c 1 -b 16 '" +
                               (Folder / "Sound" / SlotFileName(Slot)).string() + "' synth " +
                               (Slot == 4 ? "1.3 sine 300" : "0.5 sine 500") + " gain -1")
                                  .c_str()),
                  0);
    }
    const ToolRun Run = RunGearwind(
        "render overlap.csv --sounds Sound -o mix.wav --events events.json", Folder.Root);
    ASSERT_EQ(Run.Status, 0) << Run.Err;
    // The events end with the same figures the summary prints.
    const auto Events = nlohmann::json::parse(ReadText(Folder / "events.json"));
    ASSERT_TRUE(Events.is_array() && !Events.empty());
    const auto& Levels = Events.back();
    ASSERT_EQ(Levels["kind"], "levels");
    const Audio Mix = ReadAudio(Folder / "mix.wav");
    std::size_t OnTheLimit = 0;
    for (std::int16_t S : Mix.Samples) OnTheLimit += S == 32767 || S == -32768;
    if (!C.Loud) {
      EXPECT_NE(Run.Out.find("no sample clipped"), std::string::npos) << Run.Out;
      EXPECT_EQ(Run.Out.find("warning"), std::string::npos) << Run.Out;
      EXPECT_EQ(OnTheLimit, 0u);
      EXPECT_EQ(Levels["clipped_samples"], 0);
      continue;
    }
    const std::string Needle = "levels    ";
    const auto At = Run.Out.find(Needle);
    ASSERT_NE(At, std::string::npos) << Run.Out;
    const unsigned long long Clipped = std::stoull(Run.Out.substr(At + Needle.size()));
    EXPECT_GT(Clipped, 1000u) << Run.Out;
    EXPECT_EQ(Levels["clipped_samples"].get<unsigned long long>(), Clipped);
    EXPECT_EQ(Levels["mix_samples"].get<std::size_t>(), Mix.Samples.size());
    EXPECT_GT(Levels["peak_dbfs"].get<double>(), 0.0);
    // A sum that lands on the limit exactly is on it without being clipped.
    EXPECT_LE(Clipped, OnTheLimit);
    EXPECT_LE(OnTheLimit, Clipped + 8);
    EXPECT_NE(Run.Out.find(std::to_string(Clipped) + " of " + std::to_string(Mix.Samples.size()) +
                           " samples clipped (the sum reached +"),
              std::string::npos)
        << Run.Out;
    EXPECT_NE(Run.Out.find("warning: the mix clipped"), std::string::npos) << Run.Out;
  }
}

// A render taken a stretch at a time gives RenderFeed's audio and trace,
// sample for sample, wherever its stretches end: between updates, across a
// reinstall and a fresh load of the module, and in a window that starts
// late.
TEST(SteppedRender, GivesTheWholeRendersOutputAtAnyStretch) {
  const Flight Run = ParseInput(OverviewCycle, "overview.csv");
  const FlightSpan Span = SpanOf(Run);
  struct Output {
    std::vector<std::int16_t> Audio;
    std::string Trace;
  };
  const auto Options = [](Output& Out, std::optional<RenderWindow> Window) {
    RenderOptions Given;
    Given.Audio = [&Out](const std::int16_t* Samples, std::size_t Frames) {
      Out.Audio.insert(Out.Audio.end(), Samples, Samples + 2 * Frames);
    };
    Given.Trace = [&Out](std::span<const TraceRow> Rows) { AppendTraceCsv(Out.Trace, Rows); };
    Given.Window = Window;
    Given.Joins = {{"b.csv", 10, 5.5, JoinKind::Reinstall, 2},
                   {"c.csv", 13, 11.11, JoinKind::FreshModule, 1}};
    return Given;
  };
  const auto Feed = [&Run](std::size_t& Next) {
    return [&Run, &Next](Snapshot& Shot) {
      if (Next == Run.Snapshots.size()) return false;
      Shot = Run.Snapshots[Next++];
      return true;
    };
  };
  SoundStage Stage(std::nullopt);
  for (const std::optional<RenderWindow> Window :
       {std::optional<RenderWindow>(), std::optional(RenderWindow{2.3, 12.0})}) {
    Output Whole;
    std::size_t Next = 0;
    RenderFeed(Span, Feed(Next), MODULE_PATH, Options(Whole, Window));
    ASSERT_GT(Whole.Audio.size(), 0u);
    ASSERT_NE(Whole.Trace.find("Play"), std::string::npos);
    for (const std::uint64_t Stretch : {997u, 44100u, 100000u}) {
      Output Stepped;
      std::size_t From = 0;
      SteppedRender Render(Span, Feed(From), MODULE_PATH, Options(Stepped, Window));
      std::size_t Steps = 0;
      while (Render.Step(Stretch)) ++Steps;
      EXPECT_GT(Steps, Whole.Audio.size() / 2 / Stretch / 2) << Stretch;
      EXPECT_EQ(Stepped.Trace, Whole.Trace) << Stretch;
      EXPECT_TRUE(Stepped.Audio == Whole.Audio) << Stretch;
    }
  }
}

}  // namespace
}  // namespace gearwind
