// Scenario files: every kind of mistake is refused with the file and line,
// and a good scenario turns into the snapshots its events describe.
#include "tools/scenario.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tools/input_error.h"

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
    {"EmptyFile", "", "flight.scn:1:", "no 'end' line"},
    {"TooLong", "end 100000\n", "flight.scn:1:", "longer than the 10800 seconds"},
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
  EXPECT_NE(ErrorOf("tick,time,airspeed,lever,position\n").find("flight.scn:2: expected a row"),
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
