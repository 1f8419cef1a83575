// Renders of recorded flights: the recorder beside the sound gauge on the
// render's panel, a recording rendered in place of the stream it recorded,
// and a flight cut into several files rendered as one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>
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

// The trace's rows of the updates up to Last (numbered from 1).
std::string RowsThrough(const std::string& Trace, std::size_t Last) {
  std::istringstream In(Trace);
  std::string Out, Line;
  while (std::getline(In, Line))
    if (!std::isdigit(static_cast<unsigned char>(Line[0])) || std::stoul(Line) <= Last)
      Out += Line + "\n";
  return Out;
}

// A flight cut in three, the way the recorder cuts one: past its size cap
// the times go on, at a new install they start again from 0, and there the
// gauge was killed and installed again.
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

  // Up to the new install the trace is the whole flight's; the file that
  // goes on in time changes nothing.
  const std::string Whole = TraceOf(Folder, "flight.csv");
  ASSERT_GT(Rows(Whole), 20u);
  const std::string Joined = TraceOf(Folder, "part1.csv part2.csv part3.csv");
  EXPECT_EQ(RowsThrough(Joined, B), RowsThrough(Whole, B));
  EXPECT_EQ(TraceOf(Folder, "part1.csv part2.csv"), RowsThrough(Whole, B));
  // At the install the band 3 roar stopped with every buffer, and the gauge,
  // which counts it as playing, starts none until the band changes.
  EXPECT_NE(Joined, Whole);
  const ToolRun Explained =
      RunGearwind("render part1.csv part2.csv part3.csv --explain --events ev.json", Folder.Root);
  ASSERT_EQ(Explained.Status, 0) << Explained.Err;
  char Joins[48];
  std::snprintf(
      Joins, sizeof Joins, "part3.csv at %.2f s: ",
      gearwind::StreamEnd(std::vector<host::Snapshot>(Flight.begin(), Flight.begin() + B)));
  EXPECT_THAT(Explained.Out, HasSubstr(std::string("  joined    ") + Joins +
                                       "its times start again, and it gives no install count: "
                                       "taken as a panel reload"));
  EXPECT_THAT(Explained.Out, HasSubstr("updates " + std::to_string(B + 1) + " to "));
  EXPECT_THAT(Explained.Out, HasSubstr("reinstalled: the gauge was killed and installed again"));

  // How they join: the file that goes on is kept, the one that starts
  // again begins where the flight so far ends; the ticks are as written.
  const gearwind::Flight Read =
      gearwind::LoadInputs({(Folder / "part1.csv").string(), (Folder / "part2.csv").string(),
                            (Folder / "part3.csv").string()});
  ASSERT_EQ(Read.Snapshots.size(), Flight.size());
  const std::vector<host::Snapshot> SoFar(Flight.begin(), Flight.begin() + B);
  EXPECT_EQ(Read.Snapshots[A].Time, Flight[A].Time);
  EXPECT_EQ(Read.Snapshots[B].Time, gearwind::StreamEnd(SoFar));
  EXPECT_NEAR(Read.Snapshots.back().Time, Flight.back().Time, 1e-9);
  for (std::size_t I = 0; I < Flight.size(); ++I)
    ASSERT_EQ(Read.Snapshots[I].Tick, Flight[I].Tick) << I;
  ASSERT_EQ(Read.Joins.size(), 2u);
  EXPECT_EQ(Read.Joins[0].Update, A);
  EXPECT_EQ(Read.Joins[0].Kind, gearwind::JoinKind::GoesOn);
  EXPECT_EQ(Read.Joins[1].Update, B);
  EXPECT_EQ(Read.Joins[1].Kind, gearwind::JoinKind::AssumedReload);

  // Only snapshot files join.
  const ToolRun Mixed = RunGearwind("render part1.csv flight.scn --trace t.csv", Folder.Root);
  EXPECT_EQ(Mixed.Status, 2);
  EXPECT_THAT(Mixed.Err, HasSubstr("flight.scn: is a scenario; several files are read as one "
                                   "flight only when each is a snapshot CSV"));
}

}  // namespace
