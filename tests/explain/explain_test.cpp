// gearwind render --explain and --events through the real module: which
// quiet episodes small flights give, that a normal gear cycle gives none,
// that the JSON holds the render's sound events, and that a module or a
// voice layer that parts from the tool's gear logic is stopped at once.
#include "tools/render/explain.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "tests/tool/tool_fixture.h"
#include "tools/render/render_session.h"
#include "tools/sounds/sound_check.h"
#include "tools/sounds/sound_stage.h"

namespace {

using nlohmann::json;

constexpr double Rate = 18.2;  // the scenarios' default update rate

// The first update (numbered from 1) at or after T seconds.
int UpdateAt(double T) {
  return static_cast<int>(std::ceil(T * Rate - 1e-9)) + 1;
}

struct Quiet {
  std::string Reason;
  int First = 0, Last = 0;
  int Slot = 0;

  bool operator==(const Quiet&) const = default;
};

void PrintTo(const Quiet& Q, std::ostream* Out) {
  *Out << Q.Reason << " " << Q.First << "-" << Q.Last << (Q.Slot ? " slot " : "")
       << (Q.Slot ? std::to_string(Q.Slot) : "");
}

std::vector<Quiet> QuietOf(const json& Entries) {
  std::vector<Quiet> Out;
  for (const auto& E : Entries)
    if (E["kind"] == "quiet")
      Out.push_back({E["reason"].get<std::string>(), E["update"].get<int>(),
                     E["last_update"].get<int>(), E["slot"].is_null() ? 0 : E["slot"].get<int>()});
  return Out;
}

// A snapshot CSV of Rows updates at the default rate: Row(k, Line) fills the
// airspeed, lever and position of update k (from 0) and may change its tick.
struct Row {
  double Tick, Airspeed, Lever, Position;
};
template <typename Fill>
std::string SnapshotCsv(int Rows, Fill RowOf) {
  std::ostringstream Out;
  Out.precision(17);
  Out << "time,tick,airspeed,lever,position\n";
  for (int K = 0; K < Rows; ++K) {
    const Row R = RowOf(K);
    Out << K / Rate << "," << R.Tick << ",";
    if (std::isnan(R.Airspeed))
      Out << "nan";
    else
      Out << R.Airspeed;
    Out << "," << R.Lever << "," << R.Position << "\n";
  }
  return Out.str();
}

struct Case {
  const char* Name;
  std::string File;  // the input's name: .scn or .csv
  std::string Text;
  std::vector<Quiet> Expected;
  std::vector<std::string> Missing = {};  // sound files taken out of the demo set
  std::vector<std::string> Spoiled = {};  // sound files left empty
  std::vector<std::string> Cut = {};      // sound files cut after their 44-byte header
};

const std::string Cycle = "at 0 airspeed 170\nat 0 lever up\n";

std::vector<Case> Cases() {
  return {
      {"a normal gear cycle",
       "overview_cycle.scn",
       ReadText(fs::path(PROJECT_SOURCE_DIR) / "tools/scenarios/overview_cycle.scn"),
       {}},
      // The gear leaves the uplock (1000) a few updates after the lever; the
      // lever is back half a second later, long before the 40 ticks.
      {"the lever flicked down and up",
       "flick.scn",
       Cycle + "at 2 lever down\nat 2.5 lever up\nend 6\n",
       {{"lever-reversed", UpdateAt(2), UpdateAt(2.5)}}},
      {"the lever flicked with the gear in its uplock",
       "uplock.scn",
       Cycle + "at 2 lever down\nat 2.1 lever up\nend 6\n",
       {{"lever-reversed", UpdateAt(2), UpdateAt(2.1)}}},
      // 1.5 s of travel is 600 a tick: past 1000 two updates after the lever,
      // down and locked at 3.5 s, 26 ticks later.
      {"a gear that locks before the clunk's window",
       "quick.scn",
       "travel 1.5\n" + Cycle + "at 2 lever down\nend 6\n",
       {{"cue-window-missed", UpdateAt(2) + 2, UpdateAt(3.5)}}},
      // The gear passes 1000 at update 17 (tick 15 the last at or below),
      // so the window is ticks 55 to 64; the ticks jump from 49 to 70.
      {"ticks that jump over the clunk's window",
       "jump.csv",
       SnapshotCsv(80,
                   [](int K) {
                     return Row{K < 50 ? K : K + 20.0, 170, K < 10 ? 0.0 : 16383.0,
                                std::min(16383.0, std::max(0, K - 9) * 150.0)};
                   }),
       {{"cue-window-missed", 17, 51}}},
      // 2.5 s of travel: the clunk and the roar play on the way down; on the
      // way up the gear goes below 12000 at update 123 and is stowed 33
      // updates later, before the 49 ticks.
      {"a quick retraction",
       "stowed.scn",
       "travel 2.5\n" + Cycle + "at 1 lever down\nat 6 lever up\nend 10\n",
       {{"stowed-before-cue", 123, 156}}},
      // The lever comes down again with the gear below 1000 and the roar of
      // the cycle still current: the new extension's window (updates 194 to
      // 197, before the gear locks) finds the stage busy.
      {"a re-extension before the whine",
       "stage.scn",
       "travel 2.5\n" + Cycle + "at 1 lever down\nat 6 lever up\nat 8.4 lever down\nend 14\n",
       {{"stage-not-idle", 194, 197}}},
      {"the lever down again after the whine",
       "reversed.scn",
       Cycle + "at 1 lever down\nat 10 lever up\nat 15 lever down\nat 22 airspeed 150\nend 26\n",
       {{"retraction-reversed", UpdateAt(15), UpdateAt(22) - 1}}},
      {"a dip below 100 knots back into the same band",
       "dip.scn",
       Cycle +
           "at 1 lever down\nat 10 airspeed 90\nat 11 airspeed 170\nat 14 airspeed 150\nend 16\n",
       {{"below-100", UpdateAt(10), UpdateAt(11) - 1},
        {"band-return", UpdateAt(11), UpdateAt(14) - 1}}},
      // Gear down and locked from the first row; one row has no airspeed.
      {"a row with a NaN airspeed",
       "nan.csv",
       SnapshotCsv(60,
                   [](int K) {
                     return Row{K + 0.0, K == 29 ? NAN : 170.0, 16383, 16383};
                   }),
       {{"below-100", 30, 30}, {"band-return", 31, 60}}},
      // Past the uplock at update 26; the flight ends at update 182.
      {"a gear lowered at 90 knots",
       "slow.scn",
       "at 0 airspeed 90\nat 0 lever up\nat 1 lever down\nend 10\n",
       {{"below-100", 26, UpdateAt(10) - 1}}},
      {"a lever half way",
       "half.scn",
       Cycle + "at 1 lever 8000\nend 6\n",
       {{"unclassified", UpdateAt(1), UpdateAt(6) - 1}}},
      // The bundled cycle plays the band 2 clunk at update 84 and starts the
      // band 2 roar at update 93, band 3's at update 293.
      {"a missing clunk",
       "overview_cycle.scn",
       ReadText(fs::path(PROJECT_SOURCE_DIR) / "tools/scenarios/overview_cycle.scn"),
       {{"slot-empty", 84, 84, 6}},
       {"QUAV_A320_gear_2_dn.wav"}},
      {"an empty roar file",
       "overview_cycle.scn",
       ReadText(fs::path(PROJECT_SOURCE_DIR) / "tools/scenarios/overview_cycle.scn"),
       {{"slot-empty", 93, 292, 4}},
       {},
       {"QUAV_A320_gear_2.wav"}},
      // Band 3's whine plays at update 516; its file stops where its data
      // should begin, so the buffer holds only silence.
      {"a whine file cut off after its header",
       "overview_cycle.scn",
       ReadText(fs::path(PROJECT_SOURCE_DIR) / "tools/scenarios/overview_cycle.scn"),
       {{"slot-empty", 516, 516, 8}},
       {},
       {},
       {"QUAV_A320_gear_3_up.wav"}},
  };
}

TEST(Explain, EachQuietCaseGivesItsCodeForItsUpdatesAndNoOther) {
  for (const Case& C : Cases()) {
    SCOPED_TRACE(C.Name);
    Scratch Dir;
    WriteText(Dir / C.File, C.Text);
    std::string Sounds;
    if (!C.Missing.empty() || !C.Spoiled.empty() || !C.Cut.empty()) {
      ASSERT_EQ(RunGearwind("sounds snd", Dir.Root).Status, 0);
      for (const auto& Name : C.Missing) fs::remove(Dir / ("snd/" + Name));
      for (const auto& Name : C.Spoiled) WriteText(Dir / ("snd/" + Name), "");
      for (const auto& Name : C.Cut) fs::resize_file(Dir / ("snd/" + Name), 44);
      Sounds = " --sounds snd";
    }
    const ToolRun Run =
        RunGearwind("render " + C.File + Sounds + " --events - --explain", Dir.Root);
    ASSERT_EQ(Run.Status, 0) << Run.Err;
    const json Entries = json::parse(Run.Out);
    EXPECT_EQ(QuietOf(Entries), C.Expected);

    // Each episode is in the summary too, by its code and its updates.
    for (const auto& Q : C.Expected)
      EXPECT_NE(Run.Err.find("updates " + std::to_string(Q.First) + " to " +
                             std::to_string(Q.Last) + "  " + Q.Reason + ": "),
                std::string::npos)
          << Run.Err;
    if (C.Expected.empty()) {
      EXPECT_NE(Run.Err.find("  none: "), std::string::npos) << Run.Err;
    }

    // An empty slot's episode says why, as the folder check does.
    if (!Sounds.empty()) {
      const json Check = json::parse(RunGearwind("check snd --json", Dir.Root).Out);
      for (const auto& E : Entries)
        if (E["reason"] == "slot-empty") {
          const int Slot = E["slot"].get<int>();
          const json& Verdict = Check[static_cast<std::size_t>(Slot - 1)];
          EXPECT_EQ(E["slot_reason"],
                    Verdict["loads"] == true ? Verdict["note"] : Verdict["reason"]);
          EXPECT_EQ(E["slot_reason_code"], Verdict["reason_code"]);
          EXPECT_TRUE(E["slot_reason_code"].is_string());
          EXPECT_NE(E["text"].get<std::string>().find(E["slot_reason"].get<std::string>()),
                    std::string::npos);
        }
    }
  }
}

// The tool's copy must follow the module through anything a recording can
// hold: values at and beside every threshold, NaN and infinities, lever
// values that are neither up nor down, ticks that stall, jump and go back,
// cues that end on their own between updates.
TEST(Explain, StaysInStepThroughAHostileStream) {
  std::uint32_t Seed = 20261223;
  const auto Next = [&Seed] {
    Seed = Seed * 1664525u + 1013904223u;
    return (Seed >> 8) / double(1u << 24);
  };
  const auto Pick = [&Next](std::initializer_list<double> Values) {
    return *(Values.begin() + static_cast<std::size_t>(Next() * Values.size()));
  };
  double Tick = 0, Airspeed = 170, Lever = 0, Position = 0;
  const std::string Csv = SnapshotCsv(6000, [&](int) {
    const double R = Next();
    if (R < 0.02) Lever = Pick({0, 16383, 0, 16383, 8000, NAN, -0.0});
    if (R > 0.98) Airspeed = Pick({170, 150, 130, 110, 95, NAN, 180, 160, 99.999, INFINITY});
    if (Next() < 0.01)
      Position = Pick({0, 1000, 1000.0001, 12000, 11999.99, 16383, -1, 20000, NAN, INFINITY});
    else if (Lever == 16383 && Position < 16383)
      Position = std::min(16383.0, Position + 150);
    else if (Lever == 0 && Position > 0)
      Position = std::max(0.0, Position - 150);
    Tick += Next() < 0.01 ? Pick({-5, 30, 50, 0}) : 1;
    return Row{Tick, Airspeed, Lever, Position};
  });
  Scratch Dir;
  WriteText(Dir / "hostile.csv", Csv);
  const ToolRun Run = RunGearwind("render hostile.csv --events - --explain", Dir.Root);
  ASSERT_EQ(Run.Status, 0) << Run.Err;
  const json Entries = json::parse(Run.Out);
  std::size_t Sounds = 0, Quiets = 0;
  for (const auto& E : Entries) {
    if (E["kind"] != "quiet") {
      ++Sounds;
      continue;
    }
    ++Quiets;
    EXPECT_LE(E["update"].get<int>(), E["last_update"].get<int>());
  }
  // The stream is a busy one: the check had plenty to compare.
  EXPECT_GT(Sounds, 50u);
  EXPECT_GT(Quiets, 20u);
  // Written as each entry became final, they are still in update order, an
  // update's sound events before the episodes that begin there.
  for (std::size_t I = 1; I + 1 < Entries.size(); ++I) {
    const json &Before = Entries[I - 1], &Now = Entries[I];
    ASSERT_LE(Before["update"].get<int>(), Now["update"].get<int>()) << I;
    if (Before["update"] == Now["update"]) {
      ASSERT_FALSE(Before["kind"] == "quiet" && Now["kind"] != "quiet") << I;
    }
  }
}

// The JSON is written an entry at a time, as each becomes final, in the
// layout the library gives a whole document (sorted keys, two spaces a
// level). A tick that is no number is named, not null. Here the lever
// stands half way (no rule matches, so the gauge holds its phase) while the
// airspeed changes band: the loop changes inside a quiet stretch that began
// before it, and the stretch still comes first.
TEST(Explain, TheEventsJsonIsWrittenEntryByEntryInTheLibrarysLayout) {
  Scratch Dir;
  WriteText(Dir / "held.csv", SnapshotCsv(80, [](int K) {
              const double Tick = K == 0 ? NAN : K == 30 ? INFINITY : K == 59 ? -INFINITY : K;
              return Row{Tick, K < 40 ? 170.0 : 150.0, K >= 30 && K < 60 ? 8000.0 : 16383.0, 16383};
            }));
  const ToolRun Run = RunGearwind("render held.csv --events -", Dir.Root);
  ASSERT_EQ(Run.Status, 0) << Run.Err;
  const json Entries = json::parse(Run.Out);
  EXPECT_EQ(Run.Out, Entries.dump(2) + "\n");

  std::vector<std::string> Seen;
  for (const json& E : Entries)
    Seen.push_back(E["kind"].get<std::string>() + " " + E["update"].dump() + " " +
                   E["tick"].dump() + (E["kind"] == "quiet" ? " " + E["last_tick"].dump() : ""));
  EXPECT_THAT(
      Seen, ::testing::ElementsAre("starts-looping 1 \"nan\"", "quiet 31 \"inf\" \"-inf\"",
                                   "stops 41 40.0", "starts-looping 41 40.0", "levels null null"));
  EXPECT_EQ(Entries[1]["reason"], "unclassified");
  EXPECT_EQ(Entries[1]["last_update"], 60);
}

// The studio kills and installs the gauge again when new sounds are
// dropped mid-flight, as the simulator does: every buffer stops, and the
// gauge, which still counts its loop as playing, starts one only when the
// band changes. The explanation says so.
TEST(Explain, AReinstallLeavesTheRoarTheGaugeCountsAsPlayingSilent) {
  using namespace gearwind;
  SoundStage Stage(std::nullopt);
  Explainer Explaining(VerdictsOf(CheckSoundFolder()), MODULE_PATH);
  const UpdateWatch Watch = Explaining.Watch();
  RenderOptions Options;
  Options.Watch = &Watch;
  RenderSession Session(MODULE_PATH, Options, 0.0);
  // Down and locked at 170 knots: the band 2 roar from update 1.
  const auto Fly = [&Session](int From, int To, double Airspeed) {
    for (int K = From; K < To; ++K) Session.Update({K / Rate, K + 0.0, Airspeed, 16383, 16383});
  };
  Fly(0, 40, 170);
  Session.AdvanceTo(40 / Rate);
  Session.Reinstall();
  Fly(40, 80, 170);
  Fly(80, 100, 150);
  Session.Finish(100 / Rate);
  const std::vector<Episode> Episodes = Explaining.Finish();
  ASSERT_EQ(Episodes.size(), 1u);
  EXPECT_EQ(Episodes[0].Reason, QuietReason::Reinstalled);
  EXPECT_STREQ(ReasonCode(Episodes[0].Reason), "reinstalled");
  EXPECT_EQ(Episodes[0].FirstUpdate, 41);
  EXPECT_EQ(Episodes[0].LastUpdate, 80);
  EXPECT_THAT(Episodes[0].Sentence, ::testing::HasSubstr("killed and installed again at 2.20 s"));
  EXPECT_THAT(Episodes[0].Sentence, ::testing::HasSubstr("band 2's roar as playing"));
  // The module did as the explanation says: band 2's roar once, at the
  // start, and band 3's at the change.
  std::vector<std::string> Plays;
  for (const TraceRow& Row : Session.Result().Sounded)
    if (Row.Call == "Play")
      Plays.push_back(std::to_string(Row.Update) + " " + std::to_string(Row.Slot));
  EXPECT_THAT(Plays, ::testing::ElementsAre("1 4", "81 7"));
}

// The recorder on the same panel changes nothing of what is explained.
TEST(Explain, TheRecorderBesideTheGaugeLeavesTheExplanationAsItIs) {
  Scratch Dir;
  WriteText(Dir / "dip.scn",
            Cycle + "at 1 lever down\nat 10 airspeed 90\nat 11 airspeed 170\nend 14\n");
  const ToolRun Alone = RunGearwind("render dip.scn --events -", Dir.Root);
  const ToolRun Beside =
      RunGearwind("render dip.scn --events - --also '" RECORDER_MODULE_PATH "'", Dir.Root);
  ASSERT_EQ(Alone.Status, 0) << Alone.Err;
  ASSERT_EQ(Beside.Status, 0) << Beside.Err;
  const json Entries = json::parse(Beside.Out);
  EXPECT_EQ(Entries, json::parse(Alone.Out));
  EXPECT_EQ(QuietOf(Entries).size(), 2u);
}

// The timeline marks each episode in its Quiet lane, drawn in the lane's own
// colour, and only when the render is explained.
TEST(Explain, TheTimelineMarksEachEpisode) {
  constexpr std::string_view QuietColour = "fill:rgb(80%,22%,25%)";
  const auto Marks = [&QuietColour](const std::string& Svg) {
    std::size_t Count = 0;
    for (auto At = Svg.find(QuietColour); At != std::string::npos;
         At = Svg.find(QuietColour, At + 1))
      ++Count;
    return Count;
  };
  Scratch Dir;
  WriteText(Dir / "dip.scn", Cycle +
                                 "at 1 lever down\nat 10 airspeed 90\nat 11 airspeed 170\n"
                                 "at 12 lever 8000\nat 13 lever down\nend 14\n");
  const ToolRun Explained =
      RunGearwind("render dip.scn --explain --events ev.json --timeline t.svg", Dir.Root);
  ASSERT_EQ(Explained.Status, 0) << Explained.Err;
  const auto Quiet = QuietOf(json::parse(ReadText(Dir / "ev.json")));
  // below-100, band-return, unclassified, band-return again
  ASSERT_EQ(Quiet.size(), 4u);
  EXPECT_EQ(Marks(ReadText(Dir / "t.svg")), Quiet.size());

  const ToolRun Plain = RunGearwind("render dip.scn --timeline plain.svg", Dir.Root);
  ASSERT_EQ(Plain.Status, 0) << Plain.Err;
  EXPECT_EQ(Marks(ReadText(Dir / "plain.svg")), 0u);
}

TEST(Explain, EventsJsonHoldsEverySoundEventOfTheTrace) {
  Scratch Dir;
  const ToolRun Run = RunGearwind("render '" PROJECT_SOURCE_DIR
                                  "/tools/scenarios/overview_cycle.scn' --events ev.json "
                                  "--trace tr.csv",
                                  Dir.Root);
  ASSERT_EQ(Run.Status, 0) << Run.Err;
  const json Entries = json::parse(ReadText(Dir / "ev.json"));
  ASSERT_TRUE(Entries.is_array());

  // The trace's Play and Stop rows, in order, are the sound events.
  std::vector<json> Expected;
  std::istringstream Trace(ReadText(Dir / "tr.csv"));
  std::string Line;
  std::getline(Trace, Line);
  while (std::getline(Trace, Line)) {
    std::vector<std::string> Fields;
    std::stringstream Cells(Line);
    for (std::string Cell; std::getline(Cells, Cell, ',');) Fields.push_back(Cell);
    if (Fields[3] != "Play" && Fields[3] != "Stop") continue;
    const int Update = std::stoi(Fields[0]);
    const char* Kind = Fields[3] == "Stop"                 ? "stops"
                       : (std::stoul(Fields[4]) & 1u) != 0 ? "starts-looping"
                                                           : "plays-once";
    Expected.push_back({{"time", (Update - 1) / Rate},
                        {"update", Update},
                        {"tick", std::stod(Fields[1])},
                        {"kind", Kind},
                        {"slot", std::stoi(Fields[2])},
                        {"reason", nullptr}});
  }
  ASSERT_EQ(Expected.size(), 6u);
  // After the events comes the mix's levels, once.
  ASSERT_EQ(Entries.size(), Expected.size() + 1);
  EXPECT_EQ(Entries.back()["kind"], "levels");
  EXPECT_EQ(Entries.back()["clipped_samples"], 0);
  EXPECT_GT(Entries.back()["mix_samples"].get<std::uint64_t>(), 0u);
  for (std::size_t I = 0; I < Expected.size(); ++I) {
    SCOPED_TRACE(I);
    for (const char* Key : {"update", "kind", "slot", "reason"})
      EXPECT_EQ(Entries[I][Key], Expected[I][Key]) << Key;
    EXPECT_DOUBLE_EQ(Entries[I]["time"].get<double>(), Expected[I]["time"].get<double>());
    EXPECT_EQ(Entries[I]["tick"].get<double>(), Expected[I]["tick"].get<double>());
  }
}

TEST(Explain, AModuleWhoseGearLogicDiffersIsStoppedAtTheUpdateWhereItParts) {
  Scratch Dir;
  const std::string Scenario = "'" PROJECT_SOURCE_DIR "/tools/scenarios/overview_cycle.scn'";
  // Rendered plainly, the other module is a gauge like any other.
  EXPECT_EQ(RunGearwind("render " + Scenario + " --module '" OFFSET_MODULE_PATH "' -o plain.wav",
                        Dir.Root)
                .Status,
            0);
  // Its clunk comes a tick late: the tool's rules play it in update 84.
  for (const char* Asked : {"--explain -o a.wav", "--events ev.json"}) {
    SCOPED_TRACE(Asked);
    const ToolRun Run =
        RunGearwind("render " + Scenario + " --module '" OFFSET_MODULE_PATH "' " + Asked, Dir.Root);
    EXPECT_EQ(Run.Status, 1) << Run.Err;
    EXPECT_NE(Run.Err.find("update 84 (tick 83)"), std::string::npos) << Run.Err;
    EXPECT_NE(Run.Err.find("--module can load one that differs"), std::string::npos) << Run.Err;
    EXPECT_FALSE(fs::exists(Dir / "a.wav"));
    EXPECT_FALSE(fs::exists(Dir / "ev.json"));
  }
}

// The tool's voice layer against altered module calls, in process: the
// control passes, and each alteration is caught at its update.
TEST(Explain, InStepCheckCatchesEveryDifferenceInAnUpdatesCalls) {
  using gearwind::TraceRow;
  const auto Rows =
      [](std::vector<std::tuple<int, const char*, std::optional<std::uint32_t>>> Calls, int Update,
         double Tick) {
        std::vector<TraceRow> Out;
        for (const auto& [Slot, Call, Value] : Calls)
          Out.push_back({Update, Tick, Slot, Call, Value});
        return Out;
      };
  // Update 1 finds the gear down and locked at 170 knots: the band 2 loop
  // (slot 4) starts. Update 2 is at 150 knots, with the device saying slot 4
  // loops: it stops, and band 3's loop (slot 7) starts.
  const auto Update1 =
      Rows({{4, "GetStatus", 0}, {4, "SetCurrentPosition", 0}, {4, "Play", 1}}, 1, 0);
  const auto Update2 = Rows({{4, "GetStatus", 5},
                             {4, "Stop", std::nullopt},
                             {4, "SetCurrentPosition", 0},
                             {7, "GetStatus", 0},
                             {7, "SetCurrentPosition", 0},
                             {7, "Play", 1}},
                            2, 1);
  gearwind::SlotStates Quiet, Looping4;
  for (auto& Slot : Quiet) Slot.Loaded = true;
  Looping4 = Quiet;
  Looping4[3].Playing = Looping4[3].Looping = true;

  struct Alteration {
    const char* Name;
    std::function<void(std::vector<TraceRow>&)> Apply;
  };
  const std::vector<Alteration> Alterations = {
      {"none", [](std::vector<TraceRow>&) {}},
      {"a call dropped", [](std::vector<TraceRow>& R) { R.erase(R.begin() + 1); }},
      {"a value changed", [](std::vector<TraceRow>& R) { R[5].Value = 0; }},
      {"a call added", [](std::vector<TraceRow>& R) { R.push_back(R.back()); }},
      {"another slot", [](std::vector<TraceRow>& R) { R[3].Slot = 8; }},
      {"no calls at all", [](std::vector<TraceRow>& R) { R.clear(); }},
  };
  for (const auto& A : Alterations) {
    SCOPED_TRACE(A.Name);
    gearwind::Explainer Explaining(gearwind::SlotVerdicts{}, "the test module");
    Explaining.Before(1, {0.0, 0.0, 170.0, 16383.0, 16383.0}, Quiet);
    Explaining.After(1, Update1);
    Explaining.Before(2, {1 / Rate, 1.0, 150.0, 16383.0, 16383.0}, Looping4);
    auto Made = Update2;
    A.Apply(Made);
    if (std::string(A.Name) == "none") {
      EXPECT_NO_THROW(Explaining.After(2, Made));
      continue;
    }
    try {
      Explaining.After(2, Made);
      ADD_FAILURE() << "the difference went through";
    } catch (const gearwind::InStepError& Error) {
      EXPECT_NE(std::string(Error.what()).find("update 2 (tick 1)"), std::string::npos)
          << Error.what();
    }
  }
}

}  // namespace
