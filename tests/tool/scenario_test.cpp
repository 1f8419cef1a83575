// Scenario files: every kind of mistake is refused with the file and line,
// and a good scenario turns into the snapshots its events describe.
#include "tools/input/scenario.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tool/tool_fixture.h"
#include "tools/input/input_error.h"

namespace gearwind {
namespace {

std::string ErrorOf(const std::string& Text) {
  try {
    ParseInput(Text, "flight.scn");
  } catch (const InputError& Error) {
    return Error.what();
  }
  return "(accepted)";
}

struct MistakeCase {
  const char* Name;
  const char* Text;
  const char* Where;   // "flight.scn:LINE:"
  const char* Saying;  // a piece of the message
};

const MistakeCase Mistakes[] = {
    {"UnknownDirective", "rate 18.2\nspeed 170\nend 10\n",
     "flight.scn:2:", "unknown directive 'speed'"},
    {"NotANumber", "travel six\nend 10\n", "flight.scn:1:", "'six' is not a number"},
    {"NotFinite", "at 1 airspeed nan\nend 10\n", "flight.scn:1:", "'nan' is not a number"},
    {"MissingValue", "end 10\n\nat 1 airspeed\n", "flight.scn:3:", "missing the airspeed"},
    {"WordsLeftOver", "# a comment\nend 10 seconds\n", "flight.scn:2:", "unexpected 'seconds'"},
    {"RateNotAboveZero", "rate 0\nend 10\n", "flight.scn:1:", "0 is not above 0"},
    {"RateTooHigh", "rate 5000\nend 10\n", "flight.scn:1:", "more than 1000 updates"},
    {"TravelNegative", "travel -2\nend 10\n", "flight.scn:1:", "-2 is not above 0"},
    {"SetTwice", "rate 18.2\nend 10\nrate 20\n",
     "flight.scn:3:", "rate given twice (first on line 1)"},
    {"UnknownEvent", "at 1 flaps 3\nend 10\n", "flight.scn:1:", "unknown event 'flaps'"},
    {"MissingEvent", "at 1\nend 10\n", "flight.scn:1:", "missing event after the time"},
    {"LeverWord", "at 1 lever sideways\nend 10\n",
     "flight.scn:1:", "'sideways' is not 'up', 'down' or a number"},
    {"LeverOutOfRange", "at 1 lever 20000\nend 10\n",
     "flight.scn:1:", "outside 0 (up) to 16383 (down)"},
    {"RampWithoutAirspeed", "at 1 ramp speed 150 over 5\nend 10\n",
     "flight.scn:1:", "expected 'airspeed' after 'ramp'"},
    {"RampWithoutOver", "at 1 ramp airspeed 150 in 5\nend 10\n",
     "flight.scn:1:", "expected 'over SECONDS'"},
    {"RampOverNothing", "at 1 ramp airspeed 150 over 0\nend 10\n",
     "flight.scn:1:", "0 is not above 0"},
    {"EventBeforeStart", "at -1 lever down\nend 10\n", "flight.scn:1:", "is before the start"},
    {"EventsOutOfOrder", "at 5 lever down\nat 2 lever up\nend 10\n",
     "flight.scn:2:", "comes after an event at 5 s (line 1); keep events in time order"},
    {"EventAtEnd", "at 10 lever down\nend 10\n", "flight.scn:1:", "is not before the end (10 s"},
    {"NoEnd", "at 1 lever down\nat 2 lever up\n", "flight.scn:2:", "no 'end' line"},
    {"EmptyFile", "", "flight.scn: ", "the file is empty"},
    // The first update comes at 0 s: an end within a hair of it leaves none.
    {"EndLeavesNoUpdate", "rate 10\nend 1e-33\n", "flight.scn:2:", "leaves no update"},
    {"TooLong", "end 10000001\n",
     "flight.scn:1:", "end 10000001 is later than 1e+07 seconds, the longest time a run may reach"},
    // Past 2^53 a double cannot count on by one, so the ticks would stall.
    {"TickTooLargeToStep", "rate 10\ntick 1e300\nend 1\n",
     "flight.scn:2:", "tick 1e+300 cannot step by one through the 10 updates"},
    {"TicksPassTwoToThe53", "rate 10\ntick 9007199254740983\nend 1\n",
     "flight.scn:2:", "ticks beyond 9007199254740992"},
    {"TickTooFarBelowZero", "end 1\ntick -1e20\n", "flight.scn:2:", "cannot step by one"},
    {"TicksWithAFractionPassTwoToThe52", "rate 10\ntick 4503599627370490.5\nend 1\n",
     "flight.scn:2:",
     "ticks beyond 4503599627370496 are not all numbers a double holds with a "
     "fraction"},
};

class ScenarioMistakes : public testing::TestWithParam<MistakeCase> {};

TEST_P(ScenarioMistakes, AreRefusedWithFileAndLine) {
  const MistakeCase& Case = GetParam();
  const std::string Message = ErrorOf(Case.Text);
  EXPECT_EQ(Message.rfind(Case.Where, 0), 0u) << Message;
  EXPECT_NE(Message.find(Case.Saying), std::string::npos) << Message;
}

INSTANTIATE_TEST_SUITE_P(EachKind, ScenarioMistakes, testing::ValuesIn(Mistakes),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST(SnapshotCsvInput, MistakesNameFileAndLine) {
  EXPECT_EQ(ErrorOf("time,tick,airspeed,lever,position\n0,1,170,0,0\n0.05,2,fast,0,0\n")
                .rfind("flight.scn:3:", 0),
            0u);
  const std::string BackInTime =
      ErrorOf("time,tick,airspeed,lever,position\n1,1,170,0,0\n0.5,2,170,0,0\n");
  EXPECT_EQ(BackInTime.rfind("flight.scn:3:", 0), 0u) << BackInTime;
  EXPECT_NE(BackInTime.find("time"), std::string::npos) << BackInTime;
}

TEST(SnapshotCsvInput, IsToldApartByItsHeader) {
  const Flight Run = ParseInput(
      "time,tick,airspeed,lever,position\n0,7,nan,16383,-inf\n0.5,8,170,16383,20\n", "x");
  ASSERT_EQ(Run.Snapshots.size(), 2u);
  EXPECT_TRUE(std::isnan(Run.Snapshots[0].Airspeed));
  EXPECT_EQ(Run.Snapshots[0].Position, -INFINITY);
  EXPECT_EQ(Run.Snapshots[1].Tick, 8);
  // The last row lasts as long as the one before it.
  EXPECT_DOUBLE_EQ(Run.End, 1.0);
  // A first line with a separator makes a CSV, whatever its columns; without
  // one the same text is a scenario, and a wrong one.
  EXPECT_NE(ErrorOf("tick,time,airspeed,lever,position\n")
                .find("flight.scn: the file has its header and no row"),
            std::string::npos);
  EXPECT_NE(ErrorOf("# time,tick\ntime tick airspeed lever position\n").find("unknown directive"),
            std::string::npos);
}

Flight Derive(const std::string& Text) {
  return ParseInput(Text, "flight.scn");
}

TEST(ScenarioStream, OneUpdatePerTickAtTheRate) {
  const Flight Run = Derive("rate 10\ntick 500\nend 1\n");
  ASSERT_EQ(Run.Snapshots.size(), 10u);
  for (std::size_t K = 0; K < 10; ++K) {
    EXPECT_DOUBLE_EQ(Run.Snapshots[K].Time, K / 10.0);
    EXPECT_EQ(Run.Snapshots[K].Tick, 500.0 + K);
  }
  EXPECT_EQ(Run.End, 1.0);
  // Defaults: 18.2 updates a second from tick 0, airspeed 0, lever and gear up.
  const Flight Defaults = Derive("end 1\n");
  ASSERT_EQ(Defaults.Snapshots.size(), 19u);  // 18 / 18.2 < 1 <= 19 / 18.2
  EXPECT_EQ(Defaults.Snapshots[18].Tick, 18.0);
  EXPECT_EQ(Defaults.Snapshots[0].Airspeed, 0.0);
  EXPECT_EQ(Defaults.Snapshots[0].Lever, 0.0);
  EXPECT_EQ(Defaults.Snapshots[0].Position, 0.0);
}

TEST(ScenarioStream, TicksStepByOneUpToTheLastThatDoes) {
  const struct {
    const char* Text;
    double First;
  } Cases[] = {
      {"rate 10\ntick 9007199254740982\nend 1\n", 9007199254740982.0},  // the next is 2^53
      {"rate 10\ntick 0.5\nend 1\n", 0.5},
      {"rate 10\ntick 4503599627370485.5\nend 1\n", 4503599627370485.5},
      {"rate 10\ntick -9007199254740992\nend 1\n", -9007199254740992.0},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Text);
    const Flight Run = Derive(Case.Text);
    ASSERT_EQ(Run.Snapshots.size(), 10u);
    EXPECT_EQ(Run.Snapshots[0].Tick, Case.First);
    for (std::size_t K = 1; K < Run.Snapshots.size(); ++K)
      EXPECT_EQ(Run.Snapshots[K].Tick - Run.Snapshots[K - 1].Tick, 1.0) << K;
  }
}

TEST(ScenarioStream, GearMovesTowardsTheLeverAtTheTravelRate) {
  // 2 s for the full travel: 8191.5 a second. Down at 0.5 s, up at 3 s,
  // down again at 4 s half way up.
  const Flight Run =
      Derive("rate 10\ntravel 2\nat 0.5 lever down\nat 3 lever up\nat 4 lever down\nend 6\n");
  const auto At = [&](int K) { return Run.Snapshots[K]; };
  EXPECT_EQ(At(4).Lever, 0.0);
  EXPECT_EQ(At(5).Lever, 16383.0);
  EXPECT_EQ(At(5).Position, 0.0);  // the lever moved; the gear not yet
  EXPECT_NEAR(At(10).Position, 4095.75, 1e-6);
  EXPECT_EQ(At(25).Position, 16383.0);  // down and locked, and it stays there
  EXPECT_EQ(At(30).Position, 16383.0);
  EXPECT_EQ(At(30).Lever, 0.0);
  EXPECT_NEAR(At(35).Position, 16383.0 - 4095.75, 1e-6);
  EXPECT_NEAR(At(40).Position, 16383.0 - 8191.5, 1e-6);  // reversed here
  EXPECT_NEAR(At(45).Position, 16383.0 - 4095.75, 1e-6);
  EXPECT_EQ(At(59).Position, 16383.0);
}

TEST(ScenarioStream, AirspeedHoldsAndRamps) {
  const Flight Run = Derive(
      "rate 10\nat 0 airspeed 170\nat 1 ramp airspeed 150 over 2\nat 5 ramp airspeed 190 over 4\n"
      "at 7 airspeed 120\nend 9\n");
  const auto Speed = [&](int K) { return Run.Snapshots[K].Airspeed; };
  EXPECT_EQ(Speed(10), 170.0);
  EXPECT_NEAR(Speed(20), 160.0, 1e-9);
  EXPECT_NEAR(Speed(30), 150.0, 1e-9);
  EXPECT_EQ(Speed(45), 150.0);
  EXPECT_NEAR(Speed(60), 160.0, 1e-9);  // the second ramp starts from 150
  EXPECT_EQ(Speed(70), 120.0);          // a set airspeed ends the ramp
  EXPECT_EQ(Speed(89), 120.0);
}

TEST(ScenarioStream, PositionIsPutAtOnceAndMovesOnFromThere) {
  const Flight Run = Derive(
      "rate 10\ntravel 2\nat 1 position 16383\nat 3 position 8000\nat 3 lever down\n"
      "at 4 airspeed 100\nat 4 airspeed 120\nend 5\n");
  EXPECT_EQ(Run.Snapshots[9].Position, 0.0);
  EXPECT_EQ(Run.Snapshots[10].Position, 16383.0);
  EXPECT_NEAR(Run.Snapshots[15].Position, 16383.0 - 4095.75, 1e-6);  // the lever is up
  EXPECT_EQ(Run.Snapshots[30].Position, 8000.0);
  EXPECT_NEAR(Run.Snapshots[35].Position, 8000.0 + 4095.75, 1e-6);
  EXPECT_EQ(Run.Snapshots[40].Airspeed, 120.0);  // events of one time apply in file order
}

TEST(ScenarioStream, AnEventShowsFromTheFirstUpdateAtOrAfterIt) {
  // 2 s at 18.2 updates a second falls between update 36 (1.978 s) and
  // update 37 (2.033 s); 0.15 s at 20 a second is update 3 exactly.
  const Flight Slow = Derive("at 2 lever down\nend 3\n");
  EXPECT_EQ(Slow.Snapshots[36].Lever, 0.0);
  EXPECT_EQ(Slow.Snapshots[37].Lever, 16383.0);
  const Flight Even = Derive("rate 20\nat 0.15 airspeed 99\nend 1\n");
  EXPECT_EQ(Even.Snapshots[2].Airspeed, 0.0);
  EXPECT_EQ(Even.Snapshots[3].Airspeed, 99.0);
}

TEST(ScenarioStream, CommentsBlankLinesAndWindowsLineEndsAreFine) {
  const Flight Run = Derive("# header\r\n\r\n  rate 10   # ten a second\r\nend 1\r\n");
  EXPECT_EQ(Run.Snapshots.size(), 10u);
}

}  // namespace
}  // namespace gearwind

namespace gearwind {
namespace {

// The Overview's gear cycle as a recorder writes it; the spellings below
// are what other programs make of the same rows.
const char* const Recorded =
    "time,tick,airspeed,lever,position\n"
    "0.000,1000,170,0,0\n"
    "0.055,1001,170,16383,0\n"
    "0.110,1002,170,16383,500\n"
    "0.165,1003,170,16383,2000\n"
    "1.540,1030,170,16383,8000\n"
    "2.200,1042,170,16383,9000\n"
    "2.365,1045,170,16383,9500\n"
    "2.695,1051,170,16383,12000\n"
    "3.190,1060,170,16383,16383\n"
    "5.500,1100,150,16383,16383\n"
    "11.000,1200,150,0,16383\n"
    "11.055,1201,150,0,12000\n"
    "11.110,1202,150,0,11000\n"
    "13.695,1249,150,0,3000\n"
    "13.750,1250,150,0,2000\n"
    "14.300,1260,150,0,0\n";

std::vector<std::vector<std::string>> Cells(const std::string& Text) {
  std::vector<std::vector<std::string>> Rows;
  std::istringstream In(Text);
  for (std::string Line; std::getline(In, Line);) {
    std::vector<std::string> Row;
    std::istringstream Fields(Line);
    for (std::string Field; std::getline(Fields, Field, ',');) Row.push_back(Field);
    Rows.push_back(Row);
  }
  return Rows;
}

// The rows again with a separator, a decimal mark, a line end, a way of
// quoting and an order of columns of its own.
std::string Spelled(char Separator, char Mark, const std::string& LineEnd, bool Quote,
                    const std::vector<int>& Order) {
  std::string Out;
  const auto Rows = Cells(Recorded);
  for (std::size_t R = 0; R < Rows.size(); ++R) {
    for (std::size_t I = 0; I < Order.size(); ++I) {
      // Column -1 is one the reader has no use for, with text to trip on.
      std::string Field = Order[I] >= 0 ? Rows[R][Order[I]]
                          : R == 0      ? "note"
                                        : "a \"remark\"; with, marks";
      for (char& C : Field)
        if (C == '.') C = Mark;
      if (Quote || Order[I] < 0) {
        std::string Quoted = "\"";
        for (char C : Field) Quoted += C == '"' ? std::string("\"\"") : std::string(1, C);
        Field = Quoted + "\"";
      }
      Out += (I == 0 ? "" : std::string(1, Separator)) + Field;
    }
    Out += LineEnd;
  }
  return Out;
}

TEST(SnapshotCsvInput, RendersTheSameTraceWhateverTheSpelling) {
  const std::vector<int> Plain = {0, 1, 2, 3, 4};
  const struct {
    const char* Name;
    std::string Text;
  } Spellings[] = {
      {"byte order mark and CR LF", "\xEF\xBB\xBF" + Spelled(',', '.', "\r\n", false, Plain)},
      {"CR line ends, blank lines", "\r\r" + Spelled(',', '.', "\r", false, Plain) + "\r\r"},
      {"semicolons and decimal commas", Spelled(';', ',', "\n", false, Plain)},
      {"columns reordered, one more, all quoted",
       Spelled(',', '.', "\n", true, {4, -1, 0, 3, 1, 2})},
      {"a spreadsheet's own",
       "\xEF\xBB\xBF" + Spelled(';', ',', "\r\n", true, {2, 0, 1, 3, 4, -1}) + ";;;;;\r\n"},
  };
  Scratch Folder;
  WriteText(Folder / "recorded.csv", Recorded);
  const ToolRun First =
      RunGearwind("render recorded.csv -o a.wav --trace recorded_trace.csv", Folder.Root);
  ASSERT_EQ(First.Status, 0) << First.Err;
  const std::string Trace = ReadText(Folder / "recorded_trace.csv");
  // The cue, the loops and the whine all happen in it.
  ASSERT_NE(Trace.find(",Play,1\n"), std::string::npos) << Trace;
  ASSERT_NE(Trace.find(",Play,0\n"), std::string::npos) << Trace;
  for (const auto& Case : Spellings) {
    SCOPED_TRACE(Case.Name);
    WriteText(Folder / "spelled.csv", Case.Text);
    const ToolRun Run =
        RunGearwind("render spelled.csv -o b.wav --trace spelled_trace.csv", Folder.Root);
    ASSERT_EQ(Run.Status, 0) << Run.Err << Case.Text;
    EXPECT_EQ(ReadText(Folder / "spelled_trace.csv"), Trace);
    EXPECT_EQ(ReadText(Folder / "b.wav"), ReadText(Folder / "a.wav"));
  }
}

TEST(SnapshotCsvInput, StaysWithinTheLimitsOfARender) {
  const struct {
    const char* Name;
    std::string Text;
    const char* Saying;
  } Cases[] = {
      // The last row lasts as long as the one before: 6e6 s more.
      {"span with the last row's duration",
       "time,tick,airspeed,lever,position\n0,1,2,3,4\n6e6,2,2,3,4\n",
       "flight.scn: the rows span 1.2e+07 seconds, the last row's own duration included; a "
       "render covers 1e+07 seconds at most"},
      {"a time beyond the host's limit",
       "time,tick,airspeed,lever,position\n0,1,2,3,4\n1e8,2,2,3,4\n",
       "flight.scn:3: field 'time': expected at most 1e+07 seconds"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    EXPECT_NE(ErrorOf(Case.Text).find(Case.Saying), std::string::npos) << ErrorOf(Case.Text);
  }
  // A day, and the longest span there is, are flights like any other.
  EXPECT_EQ(ParseInput("time,tick,airspeed,lever,position\n0,1,2,3,4\n43200,2,2,3,4\n", "x").End,
            86400.0);
  EXPECT_EQ(ParseInput("time,tick,airspeed,lever,position\n0,1,2,3,4\n5e6,2,2,3,4\n", "x").End,
            1e7);
  EXPECT_EQ(ParseInput("rate 0.001\nend 1e7\n", "x.scn").End, 1e7);
}

TEST(FlightInput, SaysWhenItIsGivenAFolder) {
  Scratch Folder;
  try {
    LoadInput(Folder.Root.string());
    ADD_FAILURE() << "read a folder";
  } catch (const InputError& Error) {
    EXPECT_EQ(
        std::string(Error.what()),
        Folder.Root.string() + ": cannot open the file: it is a directory; give the file in it");
  }
}

}  // namespace
}  // namespace gearwind
