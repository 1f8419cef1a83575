// Renders of recorded flights: the recorder beside the sound gauge on the
// render's panel, a recording rendered in place of the stream it recorded,
// and a flight cut into several files rendered as one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/snapshots.h"
#include "host/text_reader.h"
#include "tests/tool/tool_fixture.h"
#include "tools/input/input_error.h"
#include "tools/input/scenario.h"

namespace {

using ::testing::HasSubstr;

// Two gear cycles, through bands 2 and 3 and below 100 knots, so that the
// trace holds loops, cues and stops.
constexpr const char* TwoCycles =
    "rate 18.2\n"
    "travel 6\n"
    "tick 5000\n"
    "at 0 airspeed 170\n"
    "at 1 lever down\n"
    "at 12 lever up\n"
    "at 20 ramp airspeed 150 over 4\n"
    "at 26 lever down\n"
    "at 36 ramp airspeed 90 over 6\n"
    "at 44 lever up\n"
    "end 55\n";

// The stream of TwoCycles as a snapshot CSV in Folder, and its rows.
std::vector<host::Snapshot> WriteFlight(const Scratch& Folder) {
  WriteText(Folder / "flight.scn", TwoCycles);
  const ToolRun Run = RunGearwind("snapshots flight.scn -o flight.csv", Folder.Root);
  EXPECT_EQ(Run.Status, 0) << Run.Err;
  return gearwind::LoadInput((Folder / "flight.csv").string()).Snapshots;
}

void WriteRows(const fs::path& Path, const std::vector<host::Snapshot>& Rows) {
  std::string Text = std::string(host::SnapshotCsvHeader) + "\n";
  for (const host::Snapshot& S : Rows)
    Text += host::FormatNumber(S.Time) + "," + host::FormatNumber(S.Tick) + "," +
            host::FormatNumber(S.Airspeed) + "," + host::FormatNumber(S.Lever) + "," +
            host::FormatNumber(S.Position) + "\n";
  WriteText(Path, Text);
}

// The trace of a render of Inputs (and more arguments) in Folder.
std::string TraceOf(const Scratch& Folder, const std::string& Arguments) {
  const ToolRun Run = RunGearwind("render " + Arguments + " --trace trace.csv", Folder.Root);
  EXPECT_EQ(Run.Status, 0) << Arguments << ": " << Run.Err;
  const std::string Trace = ReadText(Folder / "trace.csv");
  fs::remove(Folder / "trace.csv");
  return Trace;
}

std::size_t Rows(const std::string& Trace) {
  return static_cast<std::size_t>(std::count(Trace.begin(), Trace.end(), '\n'));
}

TEST(RenderPanel, ModulesBesideTheSoundGaugeLeaveItsTraceAsItIs) {
  Scratch Folder;
  WriteFlight(Folder);
  const std::string Alone = TraceOf(Folder, "flight.csv");
  ASSERT_GT(Rows(Alone), 20u) << "the cycles are meant to make the gauge play";
  EXPECT_EQ(TraceOf(Folder, "flight.csv --also '" RECORDER_PATH "'"), Alone);

  // A module beside that plays too (a copy of the sound gauge, loaded as a
  // module of its own): its device calls are not the gauge's.
  fs::copy_file(MODULE_PATH, Folder / "other.gau");
  EXPECT_EQ(TraceOf(Folder, "flight.csv --also other.gau"), Alone);

  // What the recorder wrote went with the render's scratch folder.
  EXPECT_FALSE(fs::exists(Folder / "Recordings"));

  // A module the host refuses beside the gauge stops the render, named.
  WriteText(Folder / "fake.gau", "not a module");
  const ToolRun Refused =
      RunGearwind("render flight.csv --also fake.gau --trace t.csv", Folder.Root);
  EXPECT_EQ(Refused.Status, 1) << Refused.Err;
  EXPECT_THAT(Refused.Err, ::testing::ContainsRegex("the host refuses [^ ]*/fake.gau: "));
  EXPECT_FALSE(fs::exists(Folder / "t.csv"));
}

// A module whose records point where its image holds nothing, beside the
// gauge in a render or on gaugehost's panel: refused with its name and what
// is wrong, before the host reads through the pointer; nothing dies of it.
TEST(RenderPanel, AModuleWithRecordsPointingOutsideItIsRefusedNamed) {
  Scratch Folder;
  WriteFlight(Folder);
  const struct {
    const char* Module;
    const char* Says;
  } Cases[] = {
      {"probe_gauge_nowhere.gau", "the gauge header (Linkage word 7) does not lie inside"},
      {"probe_header_at_end.gau", "the gauge header (Linkage word 7) does not lie inside"},
      {"probe_one_byte_linkage.gau", "its 'Linkage' export is 1 byte long"},
      {"probe_init_nowhere.gau", "Linkage routine ModuleInit (word 2) is not in the module's code"},
      {"probe_read_only_imports.gau", "its 'ImportTable' record is in read-only memory"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Module);
    const std::string Module = test_support::ShellQuote(fs::path(PROBE_MODULES_DIR) / Case.Module);
    const ToolRun Render =
        RunGearwind("render flight.csv --also " + Module + " --trace t.csv", Folder.Root);
    EXPECT_EQ(Render.Status, 1) << Render.Err;
    EXPECT_THAT(Render.Err, HasSubstr(std::string(Case.Module) + "': " + Case.Says));
    EXPECT_FALSE(fs::exists(Folder / "t.csv"));
    const ToolRun Host =
        test_support::RunProgram("'" GAUGEHOST_PATH "' '" MODULE_PATH "' " + Module + " flight.csv",
                                 test_support::Output::Together, Folder.Root);
    EXPECT_EQ(Host.Status, 2) << Host.Out;
    EXPECT_THAT(Host.Out, HasSubstr(std::string(Case.Module) + "': " + Case.Says));
  }
}

// The recorder in the host, over the stream the render would feed: its
// recording renders to the same trace as the stream.
TEST(RenderPanel, ARecordingRendersAsTheStreamItRecorded) {
  Scratch Folder;
  WriteFlight(Folder);
  const ToolRun Recorded =
      test_support::RunProgram("'" GAUGEHOST_PATH "' '" RECORDER_PATH "' flight.csv",
                               test_support::Output::Together, Folder.Root);
  ASSERT_EQ(Recorded.Status, 0) << Recorded.Out;
  std::vector<fs::path> Files;
  for (const auto& Entry : fs::directory_iterator(Folder / "Recordings"))
    Files.push_back(Entry.path());
  ASSERT_EQ(Files.size(), 1u);
  const std::string Original = TraceOf(Folder, "flight.csv");
  ASSERT_GT(Rows(Original), 20u);
  EXPECT_EQ(TraceOf(Folder, test_support::ShellQuote(Files[0])), Original);
}

// A flight cut in three, the way the recorder cuts one: past its size cap
// the times go on, at a new install they start again from 0.
TEST(RenderPanel, SeveralFilesAreOneFlight) {
  Scratch Folder;
  const std::vector<host::Snapshot> Flight = WriteFlight(Folder);
  const std::size_t A = Flight.size() / 3, B = 2 * Flight.size() / 3;
  std::vector<host::Snapshot> First(Flight.begin(), Flight.begin() + A),
      Second(Flight.begin() + A, Flight.begin() + B), Third(Flight.begin() + B, Flight.end());
  const double ThirdFrom = Third.front().Time;
  for (host::Snapshot& S : Third) S.Time -= ThirdFrom;
  WriteRows(Folder / "part1.csv", First);
  WriteRows(Folder / "part2.csv", Second);
  WriteRows(Folder / "part3.csv", Third);

  const std::string Whole = TraceOf(Folder, "flight.csv");
  ASSERT_GT(Rows(Whole), 20u);
  EXPECT_EQ(TraceOf(Folder, "part1.csv part2.csv part3.csv"), Whole);

  // How they join: the file that goes on is kept, the one that starts
  // again begins where the flight so far ends; the ticks are as written.
  const gearwind::Flight Joined =
      gearwind::LoadInputs({(Folder / "part1.csv").string(), (Folder / "part2.csv").string(),
                            (Folder / "part3.csv").string()});
  ASSERT_EQ(Joined.Snapshots.size(), Flight.size());
  const std::vector<host::Snapshot> SoFar(Flight.begin(), Flight.begin() + B);
  EXPECT_EQ(Joined.Snapshots[A].Time, Flight[A].Time);
  EXPECT_EQ(Joined.Snapshots[B].Time, gearwind::StreamEnd(SoFar));
  EXPECT_NEAR(Joined.Snapshots.back().Time, Flight.back().Time, 1e-9);
  for (std::size_t I = 0; I < Flight.size(); ++I)
    ASSERT_EQ(Joined.Snapshots[I].Tick, Flight[I].Tick) << I;

  // Only snapshot files join.
  const ToolRun Mixed = RunGearwind("render part1.csv flight.scn --trace t.csv", Folder.Root);
  EXPECT_EQ(Mixed.Status, 2);
  EXPECT_THAT(Mixed.Err, HasSubstr("flight.scn: is a scenario; several files are read as one "
                                   "flight only when each is a snapshot CSV"));
}

}  // namespace
