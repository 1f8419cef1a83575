// Renders of recorded flights: the recorder beside the sound gauge on the
// render's panel, a recording rendered in place of the stream it recorded,
// a flight cut into several files rendered as one, with the gauge killed
// and installed again where the simulator did, and the files a recorder
// leaves when it is cut off.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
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
using ::testing::Not;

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

// ---- Files as the recorder writes them ------------------------------------

// A recording of Seconds at 18.2 updates a second, its times from From,
// the gear down and locked at 170 knots and at 150 from Slower seconds on,
// as the recorder writes it: its install line (when it has a count), the
// header and CR LF line ends.
std::string Recording(std::optional<int> Install, double Seconds, double From = 0.0,
                      double Slower = 1e9) {
  std::string Text;
  if (Install)
    Text += "# recorder install " + std::to_string(*Install) + " since its module was loaded\r\n";
  Text += "time,tick,airspeed,lever,position\r\n";
  for (int K = 0; K / 18.2 < Seconds; ++K)
    Text += host::FormatNumber(From + K / 18.2) + "," + std::to_string(5000 + K) + "," +
            (K / 18.2 < Slower ? "170" : "150") + ",16383,16383\r\n";
  return Text;
}

// "at 1.98 s: ", as the summary gives a join's time.
std::string At(double Seconds) {
  char Text[32];
  std::snprintf(Text, sizeof Text, " at %.2f s: ", Seconds);
  return Text;
}

// The slots whose Play the trace has in update Update.
std::vector<int> PlaysIn(const std::string& Trace, int Update) {
  std::vector<int> Slots;
  std::istringstream In(Trace);
  for (std::string Line; std::getline(In, Line);) {
    std::vector<std::string> Fields;
    std::stringstream Cells(Line);
    for (std::string Cell; std::getline(Cells, Cell, ',');) Fields.push_back(Cell);
    if (Fields.size() >= 4 && Fields[0] == std::to_string(Update) && Fields[3] == "Play")
      Slots.push_back(std::stoi(Fields[2]));
  }
  return Slots;
}

// In the simulator a new recording file is a new install: the sound device
// and every buffer released and loaded afresh, the gear state and status
// word kept while the module stays loaded. A gear down and locked at 170
// knots plays the band 2 roar (slot 4); the second file goes on at 170
// knots for 3 s, then 150 (band 3, slot 7).
TEST(RenderPanel, ANewInstallIsRenderedAsTheSimulatorRanIt) {
  const struct {
    const char* Name;
    std::optional<int> First, Second;  // the files' install counts
    bool Fresh;                        // the module loaded afresh: the roar starts again at once
    const char* Says;                  // of the join, in the summary
    bool Between = false;              // a file of no row, install 1, between the two
    bool Explain = false;              // and the gear logic beside the module follows
  } Cases[] = {
      {"the next install", 1, 2, false,
       "install 2 since its module was loaded: the gauge killed and installed again, its sounds "
       "loaded afresh, its gear state kept",
       false, true},
      {"installs in between not given", 2, 5, false, "install 5 since"},
      {"no count in the files", std::nullopt, std::nullopt, false,
       "its times start again, and it gives no install count: taken as a panel reload, the "
       "gauge killed and installed again in its module, still loaded"},
      {"the module loaded afresh", 3, 1, true,
       "install 1 since its module was loaded: the module loaded afresh, and the gauge with it: "
       "its gear state starts again",
       false, true},
      {"a count that went back", 3, 2, true,
       "install 2 since its module was loaded: the module loaded afresh"},
      {"a fresh load with no update between", 1, 2, true,
       "install 2 since its module was loaded: the module loaded afresh", true},
  };
  // The first file: 2 s, updates 1 to 37. The second: 3 s at 170 knots,
  // then 2 s at 150, its times from 0 again, joined where the first ends.
  const int Join = 38, Band3 = Join + 55;
  const double JoinTime = 37 / 18.2, Band3Time = JoinTime + 55 / 18.2;
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Scratch Folder;
    WriteText(Folder / "a.csv", Recording(Case.First, 2));
    WriteText(Folder / "b.csv", Recording(Case.Second, 5, 0.0, 3));
    WriteText(Folder / "between.csv", Recording(1, 0));
    const ToolRun Run = RunGearwind(
        "render " + std::string(Case.Between ? "a.csv between.csv b.csv" : "a.csv b.csv") +
            " -o out.wav --trace trace.csv" + (Case.Explain ? " --explain" : ""),
        Folder.Root);
    ASSERT_EQ(Run.Status, 0) << Run.Err;
    EXPECT_THAT(Run.Out, HasSubstr("  joined    b.csv" + At(JoinTime) + Case.Says));

    // What the pilot hears between the join and the band change.
    const Audio Heard = ReadAudio(Folder / "out.wav");
    const double Roar = Heard.Rms(JoinTime + 0.2, Band3Time - 0.1);
    const std::string Trace = ReadText(Folder / "trace.csv");
    EXPECT_THAT(PlaysIn(Trace, Band3), ::testing::ElementsAre(7)) << "the band 3 roar";
    EXPECT_GT(Heard.Rms(Band3Time + 0.5, Band3Time + 1.9), 0.01);
    if (Case.Fresh) {
      // A fresh gauge finds the gear down and locked and starts its roar.
      EXPECT_THAT(PlaysIn(Trace, Join), ::testing::ElementsAre(4));
      EXPECT_GT(Roar, 0.01);
      if (Case.Explain) {
        EXPECT_THAT(Run.Out, HasSubstr("  none: every silence is one"));
      }
    } else {
      // The gauge counts the band 2 roar as playing: silent until the band
      // changes.
      EXPECT_THAT(PlaysIn(Trace, Join), ::testing::IsEmpty());
      EXPECT_LT(Roar, 1e-4);
      if (Case.Explain) {
        EXPECT_THAT(Run.Out, HasSubstr("updates " + std::to_string(Join) + " to " +
                                       std::to_string(Band3 - 1) +
                                       "  reinstalled: the gauge was killed and installed again" +
                                       At(JoinTime).substr(0, 10)));
      }
    }
  }
}

// A file the recorder started at a new install whose times do not go back
// (a short first file) is told by its count, and the gauge is installed
// again there all the same.
TEST(RenderPanel, ACountThatChangesIsANewInstallWhateverTheTimes) {
  Scratch Folder;
  // Updates 1 to 19, then the next install's from 4 s on its clock.
  WriteText(Folder / "a.csv", Recording(1, 1));
  WriteText(Folder / "b.csv", Recording(2, 2, 4.0));
  const ToolRun Run = RunGearwind("render a.csv b.csv -o out.wav", Folder.Root);
  ASSERT_EQ(Run.Status, 0) << Run.Err;
  EXPECT_THAT(Run.Out, HasSubstr("b.csv" + At(19 / 18.2) + "install 2 since"));
  // Installed again there, the gauge starts no roar for the loop it counts
  // as playing: the roar of the first file is heard, then nothing.
  const Audio Heard = ReadAudio(Folder / "out.wav");
  EXPECT_GT(Heard.Rms(0.1, 19 / 18.2 - 0.05), 0.01);
  EXPECT_LT(Heard.Rms(19 / 18.2 + 0.05, 19 / 18.2 + 1.9), 1e-4);
  const gearwind::Flight Read =
      gearwind::LoadInputs({(Folder / "a.csv").string(), (Folder / "b.csv").string()});
  ASSERT_EQ(Read.Joins.size(), 1u);
  EXPECT_EQ(Read.Joins[0].Kind, gearwind::JoinKind::Reinstall);
  // Moved to where the first file ends, as a file whose times start again.
  EXPECT_EQ(Read.Joins[0].Update, 19u);
  EXPECT_NEAR(Read.Snapshots[19].Time, 19 / 18.2, 1e-9);
  // The same install past the size cap goes on as it is.
  WriteText(Folder / "c.csv", Recording(2, 2, 6.0));
  const gearwind::Flight On = gearwind::LoadInputs(
      {(Folder / "a.csv").string(), (Folder / "b.csv").string(), (Folder / "c.csv").string()});
  ASSERT_EQ(On.Joins.size(), 2u);
  EXPECT_EQ(On.Joins[1].Kind, gearwind::JoinKind::GoesOn);
  EXPECT_EQ(On.Snapshots[On.Joins[1].Update].Time, 6.0);
}

// What a recorder leaves when the disk fills (a last row cut short), when
// the simulator stops before its first write (an empty file) and when a
// panel is loaded and left before its first update (a header alone): each
// renders, said so; only a bad row elsewhere is an error.
TEST(RenderPanel, TheRecordersOwnFilesRender) {
  Scratch Folder;
  const std::string Whole = Recording(1, 3);
  WriteText(Folder / "cut.csv", Whole + "3.0219,5055,17");
  WriteText(Folder / "whole.csv", Whole);
  WriteText(Folder / "empty.csv", "");
  WriteText(Folder / "header.csv", Recording(2, 0));
  WriteText(Folder / "bad.csv",
            Whole + "3.0219,5055,fast,16383,16383\r\n3.1,5056,170,16383,16383\r\n");
  const int Rows = 55;  // 3 s of rows; the install line and the header before them

  const ToolRun Cut = RunGearwind("render cut.csv --trace cut_trace.csv", Folder.Root);
  ASSERT_EQ(Cut.Status, 0) << Cut.Err;
  EXPECT_THAT(Cut.Err, HasSubstr("gearwind: note: cut.csv:" + std::to_string(Rows + 3) +
                                 ": the last row is cut short (3 of the header's 5 fields, and "
                                 "no line end after it)"));
  ASSERT_EQ(RunGearwind("render whole.csv --trace whole_trace.csv", Folder.Root).Status, 0);
  EXPECT_EQ(ReadText(Folder / "cut_trace.csv"), ReadText(Folder / "whole_trace.csv"));

  // Files with no row among others are left out, said so; the 0-byte file
  // is no scenario.
  const ToolRun Among =
      RunGearwind("render empty.csv cut.csv header.csv --trace among.csv", Folder.Root);
  ASSERT_EQ(Among.Status, 0) << Among.Err;
  EXPECT_THAT(Among.Err, HasSubstr("gearwind: note: empty.csv: left out: the file is empty"));
  EXPECT_THAT(
      Among.Err,
      HasSubstr("gearwind: note: header.csv: left out: the file has its header and no row"));
  EXPECT_THAT(Among.Err, Not(HasSubstr("scenario")));
  EXPECT_EQ(ReadText(Folder / "among.csv"), ReadText(Folder / "whole_trace.csv"));

  const struct {
    const char* Name;
    std::string Files;
    std::string Says;
  } Refused[] = {
      {"every file empty", "empty.csv header.csv",
       "gearwind: no file given holds a row (empty.csv: the file is empty"},
      {"the one file empty", "empty.csv", "gearwind: empty.csv: the file is empty"},
      {"a bad row before the last", "bad.csv",
       "gearwind: bad.csv:" + std::to_string(Rows + 3) + ": field 'airspeed'"},
  };
  for (const auto& Case : Refused) {
    SCOPED_TRACE(Case.Name);
    const ToolRun Run = RunGearwind("render " + Case.Files + " --trace t.csv", Folder.Root);
    EXPECT_EQ(Run.Status, 2);
    EXPECT_THAT(Run.Err, HasSubstr(Case.Says));
    EXPECT_FALSE(fs::exists(Folder / "t.csv"));
  }
}

}  // namespace
