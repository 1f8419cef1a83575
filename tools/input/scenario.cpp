// The scenario reader checks every line against the one form it may have
// and says what was expected where it is not, so that a wrong scenario never
// turns silently into a different flight.
#include "tools/input/scenario.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

#include "gear/gear_phase.h"
#include "tools/input/input_error.h"
#include "tools/input/input_file.h"
#include "tools/input/snapshot_csv.h"
#include "tools/input/text_input.h"

namespace gearwind {

namespace {

constexpr double FullTravel = GearFullyDown - GearFullyUp;
constexpr double LeverUpValue = LeverUp;
constexpr double LeverDownValue = LeverDown;

// Update times are k / Rate; a time written in the file that is meant to
// fall on an update must not miss it by a rounding error.
constexpr double TimeSlack = 1e-9;

const char* const DirectiveList = "rate, travel, tick, at, end";
const char* const EventList =
    "'airspeed KNOTS', 'ramp airspeed KNOTS over SECONDS', 'lever up|down|VALUE', "
    "'position VALUE'";

class ScenarioReader {
 public:
  ScenarioReader(const std::string& FileName) : File(FileName) {}

  Scenario Read(std::string_view Text) {
    host::TextSource Source(Text, File);
    std::string LineText;
    int Lines = 0;
    while (Source.ReadLine(LineText)) {
      Lines = static_cast<int>(Source.Line());
      ReadLine(LineText, Lines);
    }
    Finish(Lines);
    return Plan;
  }

 private:
  [[noreturn]] void Fail(const std::string& What) const { throw InputError(File, Line, What); }

  void ReadLine(std::string_view Text, int Number) {
    Line = Number;
    Words = SplitWords(Significant(Text));
    if (Words.empty()) return;

    const std::string_view Directive = Words[0];
    if (Directive == "rate") {
      SetOnce(RateLine, "rate");
      Plan.Rate = PositiveNumber(1, "updates per second");
      if (Plan.Rate > MaxUpdateRate)
        Fail("rate " + FormatNumber(Plan.Rate) + " is more than " + FormatNumber(MaxUpdateRate) +
             " updates per second");
      NoMoreWords(2, "rate UPDATES_PER_SECOND");
    } else if (Directive == "travel") {
      SetOnce(TravelLine, "travel");
      Plan.Travel = PositiveNumber(1, "the gear's travel time in seconds");
      NoMoreWords(2, "travel SECONDS");
    } else if (Directive == "tick") {
      SetOnce(TickLine, "tick");
      Plan.FirstTick = FiniteNumber(1, "the TickCount of the first update");
      NoMoreWords(2, "tick FIRST_TICK");
    } else if (Directive == "end") {
      SetOnce(EndLine, "end");
      Plan.End = PositiveNumber(1, "the time in seconds at which the scenario ends");
      if (Plan.End > host::MaxTimeSeconds)
        Fail("end " + FormatNumber(Plan.End) + " is later than " +
             FormatNumber(host::MaxTimeSeconds) + " seconds, the longest time a run may reach");
      NoMoreWords(2, "end SECONDS");
    } else if (Directive == "at") {
      ReadEvent();
    } else {
      Fail("unknown directive " + Quoted(Directive) + "; expected one of " + DirectiveList +
           " (or a comment starting with #)");
    }
  }

  void ReadEvent() {
    ScenarioEvent Event;
    Event.Line = Line;
    Event.Time = FiniteNumber(1, "the event's time in seconds, as in 'at 12.5 lever down'");
    if (Event.Time < 0) Fail("event time " + FormatNumber(Event.Time) + " is before the start (0)");
    if (!Events.empty() && Event.Time < Events.back().Time)
      Fail("event at " + FormatNumber(Event.Time) + " s comes after an event at " +
           FormatNumber(Events.back().Time) + " s (line " + std::to_string(Events.back().Line) +
           "); keep events in time order");
    if (Words.size() < 3) Fail(std::string("missing event after the time; expected ") + EventList);

    const std::string_view What = Words[2];
    if (What == "airspeed") {
      Event.Kind = EventKind::Airspeed;
      Event.Value = FiniteNumber(3, "the airspeed in knots");
      NoMoreWords(4, "at SECONDS airspeed KNOTS");
    } else if (What == "ramp") {
      Event.Kind = EventKind::RampAirspeed;
      if (Words.size() < 4 || Words[3] != "airspeed")
        Fail(std::string("expected 'airspeed' after 'ramp', as in 'at ") +
             FormatNumber(Event.Time) + " ramp airspeed 150 over 5'");
      Event.Value = FiniteNumber(4, "the airspeed in knots the ramp ends at");
      if (Words.size() < 6 || Words[5] != "over")
        Fail("expected 'over SECONDS' after the ramp's target airspeed, as in 'ramp airspeed " +
             FormatNumber(Event.Value) + " over 5'");
      Event.Over = PositiveNumber(6, "the ramp's duration in seconds");
      NoMoreWords(7, "at SECONDS ramp airspeed KNOTS over SECONDS");
    } else if (What == "lever") {
      Event.Kind = EventKind::Lever;
      if (Words.size() < 4) Fail("missing lever setting; expected 'up', 'down' or a value");
      if (Words[3] == "up") {
        Event.Value = LeverUpValue;
      } else if (Words[3] == "down") {
        Event.Value = LeverDownValue;
      } else {
        const auto Value = ParseNumber(Words[3], false);
        if (!Value) Fail("lever setting " + Quoted(Words[3]) + " is not 'up', 'down' or a number");
        if (*Value < LeverUpValue || *Value > LeverDownValue)
          Fail("lever value " + FormatNumber(*Value) + " is outside 0 (up) to 16383 (down)");
        Event.Value = *Value;
      }
      NoMoreWords(4, "at SECONDS lever up|down|VALUE");
    } else if (What == "position") {
      Event.Kind = EventKind::Position;
      Event.Value = FiniteNumber(3, "the gear position (0 up, 16383 down)");
      NoMoreWords(4, "at SECONDS position VALUE");
    } else {
      Fail("unknown event " + Quoted(What) + "; expected " + EventList);
    }
    Events.push_back(Event);
  }

  void Finish(int LastLine) {
    Line = 0;
    if (EndLine == 0)
      throw InputError(File, std::max(LastLine, 1),
                       "no 'end' line: say when the scenario ends, as in 'end 60'");
    for (const auto& Event : Events) {
      if (Event.Time >= Plan.End - TimeSlack)
        throw InputError(File, Event.Line,
                         "event at " + FormatNumber(Event.Time) + " s is not before the end (" +
                             FormatNumber(Plan.End) + " s, line " + std::to_string(EndLine) + ")");
    }
    // The first update comes at 0 s; an end that close to it leaves none.
    if (UpdateCount(Plan) == 0)
      throw InputError(File, EndLine,
                       "end " + FormatNumber(Plan.End) +
                           " leaves no update: the first one is at 0 s and must come before the "
                           "end; give a later end, as in 'end 60'");
    Plan.Events = Events;
    CheckTicks();
  }

  // Every update's tick must be one more than the one before, and the
  // tick after the last one too. Past 2^53 from 0 a double cannot hold
  // every whole count, and the ticks would stall or skip; a first tick with
  // a fraction keeps it only up to 2^52, where the fraction still fits.
  void CheckTicks() const {
    const double Updates = static_cast<double>(UpdateCount(Plan));
    const double Reach =
        std::trunc(Plan.FirstTick) == Plan.FirstTick ? MaxExactTick : MaxExactTick / 2;
    // Both sides of each comparison are whole numbers a double holds, so
    // the comparisons are exact.
    if (Plan.FirstTick < -Reach || Plan.FirstTick > Reach - Updates)
      throw InputError(File, TickLine,
                       "tick " + FormatNumber(Plan.FirstTick) + " cannot step by one through the " +
                           FormatNumber(Updates) + " updates of the scenario: ticks beyond " +
                           FormatNumber(Reach) + " are not all numbers a double holds" +
                           (Reach < MaxExactTick ? " with a fraction" : "") +
                           "; give a first tick nearer 0");
  }

  void SetOnce(int& SeenOn, const char* Name) {
    if (SeenOn != 0)
      Fail(std::string(Name) + " given twice (first on line " + std::to_string(SeenOn) + ")");
    SeenOn = Line;
  }

  double FiniteNumber(std::size_t Index, const std::string& Expected) const {
    if (Index >= Words.size()) Fail("missing " + Expected);
    const auto Value = ParseNumber(Words[Index], false);
    if (!Value) Fail(Quoted(Words[Index]) + " is not a number; expected " + Expected);
    return *Value;
  }

  double PositiveNumber(std::size_t Index, const std::string& Expected) const {
    const double Value = FiniteNumber(Index, Expected);
    if (Value <= 0) Fail(FormatNumber(Value) + " is not above 0; expected " + Expected);
    return Value;
  }

  void NoMoreWords(std::size_t Count, const std::string& Form) const {
    if (Words.size() > Count)
      Fail("unexpected " + Quoted(Words[Count]) + " after the directive; expected '" + Form + "'");
  }

  std::string File;
  int Line = 0;
  std::vector<std::string_view> Words;
  Scenario Plan;
  std::vector<ScenarioEvent> Events;
  int RateLine = 0, TravelLine = 0, TickLine = 0, EndLine = 0;
};

// The flight between events: an airspeed that holds or ramps, and a gear
// that moves towards the lever at the travel rate.
class FlightState {
 public:
  explicit FlightState(double Travel) : Speed(GearTravelSpeed(Travel)) {}

  double AirspeedAt(double Time) const {
    if (!Ramping || Time >= RampStart + RampOver) return Ramping ? RampTo : Airspeed;
    // std::lerp: the span between two far-apart airspeeds need not fit a double.
    return std::lerp(RampFrom, RampTo, (Time - RampStart) / RampOver);
  }

  double PositionAt(double Time) const {
    return GearTravel(AnchorPosition, Lever, Speed, Time > AnchorTime ? Time - AnchorTime : 0.0);
  }

  double LeverValue() const { return Lever; }

  void Apply(const ScenarioEvent& Event) {
    switch (Event.Kind) {
      case EventKind::Airspeed:
        Ramping = false;
        Airspeed = Event.Value;
        break;
      case EventKind::RampAirspeed:
        RampFrom = AirspeedAt(Event.Time);
        Ramping = true;
        RampStart = Event.Time;
        RampOver = Event.Over;
        RampTo = Event.Value;
        break;
      case EventKind::Lever:
        AnchorPosition = PositionAt(Event.Time);
        AnchorTime = Event.Time;
        Lever = Event.Value;
        break;
      case EventKind::Position:
        AnchorPosition = Event.Value;
        AnchorTime = Event.Time;
        break;
    }
  }

 private:
  double Speed;
  double Airspeed = 0.0;
  bool Ramping = false;
  double RampFrom = 0.0, RampTo = 0.0, RampStart = 0.0, RampOver = 1.0;
  double Lever = LeverUpValue;
  double AnchorPosition = 0.0;
  double AnchorTime = 0.0;
};

// A scenario's snapshots, made one at a time in update order.
class ScenarioFeed {
 public:
  explicit ScenarioFeed(const Scenario& Flight)
      : Plan(Flight), State(Flight.Travel), Count(UpdateCount(Flight)) {}

  long long Updates() const { return Count; }

  bool Next(Snapshot& Shot) {
    if (K >= Count) return false;
    const double Time = static_cast<double>(K) / Plan.Rate;
    while (NextEvent < Plan.Events.size() && Plan.Events[NextEvent].Time <= Time + TimeSlack)
      State.Apply(Plan.Events[NextEvent++]);
    Shot.Time = Time;
    Shot.Tick = Plan.FirstTick + static_cast<double>(K);
    Shot.Airspeed = State.AirspeedAt(Time);
    Shot.Lever = State.LeverValue();
    Shot.Position = State.PositionAt(Time);
    ++K;
    return true;
  }

 private:
  const Scenario& Plan;
  FlightState State;
  long long Count;
  long long K = 0;
  std::size_t NextEvent = 0;
};

// A render's host clock runs from the first update to the end, and may not
// pass the longest time a run may reach.
void CheckStreamSpan(const FlightSpan& Span, const std::string& FileName) {
  const double Length = Span.End - Span.Start;
  if (Length > host::MaxTimeSeconds)
    throw InputError(FileName, 0,
                     "the rows span " + FormatNumber(Length) +
                         " seconds, the last row's own duration included; a render covers " +
                         FormatNumber(host::MaxTimeSeconds) +
                         " seconds at most (the longest time a run may reach)");
}

std::string ReadWholeFile(const std::string& Path) {
  return InputFile(Path).ReadAll();
}

// No line but blank and comment lines: the one reader's "no text".
bool HoldsNoText(std::string_view Text, const std::string& Name) {
  host::TextSource Source(Text, Name);
  std::string Header;
  host::ReadCsvHeaderLine(Source, Header);
  return Header.empty();
}

}  // namespace

double GearTravelSpeed(double TravelSeconds) {
  return FullTravel / TravelSeconds;
}

double GearTravel(double From, double Lever, double Speed, double Seconds) {
  // Not moved at all at the start, even when the travel is so short that
  // the speed overflows to infinity (infinity times 0 is NaN).
  const double Moved = Seconds > 0.0 ? Speed * Seconds : 0.0;
  if (From < Lever) return std::min(From + Moved, Lever);
  if (From > Lever) return std::max(From - Moved, Lever);
  return From;
}

Scenario ParseScenario(std::string_view Text, const std::string& FileName) {
  return ScenarioReader(FileName).Read(Text);
}

long long UpdateCount(const Scenario& Plan) {
  // From an estimate, to the first k whose time is not before the end.
  long long K = std::max(0LL, static_cast<long long>((Plan.End - TimeSlack) * Plan.Rate) - 1);
  while (K > 0 && static_cast<double>(K - 1) / Plan.Rate >= Plan.End - TimeSlack) --K;
  while (static_cast<double>(K) / Plan.Rate < Plan.End - TimeSlack) ++K;
  return K;
}

SnapshotStream DeriveSnapshots(const Scenario& Plan) {
  SnapshotStream Stream;
  ScenarioFeed Feed(Plan);
  Stream.reserve(static_cast<std::size_t>(Feed.Updates()));
  for (Snapshot Shot; Feed.Next(Shot);) Stream.push_back(Shot);
  return Stream;
}

double StreamEnd(double Last, double Before, bool HasBefore) {
  double Span = HasBefore ? Last - Before : 0.0;
  if (!(Span > 0.0)) Span = 1.0 / Scenario{}.Rate;
  return Last + Span;
}

double StreamEnd(const SnapshotStream& Stream) {
  const bool HasBefore = Stream.size() > 1;
  return StreamEnd(Stream.back().Time, HasBefore ? Stream[Stream.size() - 2].Time : 0.0, HasBefore);
}

FlightSpan SpanOf(const Flight& Run) {
  return {Run.Snapshots.size(), Run.Snapshots.front().Time,
          std::max(Run.End, Run.Snapshots.back().Time)};
}

Flight ParseInput(std::string_view Text, const std::string& FileName) {
  Flight Run;
  if (host::LooksLikeCsv(Text)) {
    Run.Snapshots = ParseSnapshotCsv(Text, FileName, &Run.Notes);
    Run.End = StreamEnd(Run.Snapshots);
    CheckStreamSpan(SpanOf(Run), FileName);
  } else {
    // Neither a scenario nor a snapshot file: what a recording of which
    // nothing was written holds.
    if (HoldsNoText(Text, FileName))
      throw InputError(
          FileName, 0,
          host::SnapshotReader(Text, FileName).NoRows() + "; there is no update to render");
    const Scenario Plan = ParseScenario(Text, FileName);
    Run.Snapshots = DeriveSnapshots(Plan);
    Run.End = Plan.End;
  }
  return Run;
}

Flight LoadInput(const std::string& Path) {
  return ParseInput(ReadWholeFile(Path), Path);
}

Flight LoadInputs(const std::vector<std::string>& Paths) {
  if (Paths.size() == 1) return LoadInput(Paths.front());
  FlightReader Input(Paths);
  Flight Joined;
  Joined.Snapshots.reserve(Input.Span().Updates);
  for (Snapshot Shot; Input.Next(Shot);) Joined.Snapshots.push_back(Shot);
  Joined.End = Input.Span().End;
  Joined.Joins = Input.Joins();
  Joined.Notes = Input.Notes();
  return Joined;
}

std::string JoinText(const FlightJoin& Join) {
  char At[48];
  std::snprintf(At, sizeof At, " at %.2f s: ", Join.Time);
  const std::string Where = Join.File + At;
  const std::string Count =
      Join.Install ? "install " + std::to_string(*Join.Install) + " since its module was loaded"
                   : std::string();
  switch (Join.Kind) {
    case JoinKind::GoesOn:
      return Where + "goes on in time" + (Count.empty() ? "" : ", " + Count) +
             ", as the recorder's next file of one install does (past its size cap)";
    case JoinKind::Reinstall:
      return Where + Count +
             ": the gauge killed and installed again, its sounds loaded afresh, its gear state "
             "kept";
    case JoinKind::AssumedReload:
      return Where +
             "its times start again, and it gives no install count: taken as a panel reload, the "
             "gauge killed and installed again in its module, still loaded (its sounds loaded "
             "afresh, its gear state kept)";
    case JoinKind::FreshModule:
      return Where + Count +
             ": the module loaded afresh, and the gauge with it: its gear state starts again";
  }
  return Where;
}

struct FlightReader::Impl {
  std::vector<std::string> Paths;  // as given, for messages
  // Each input open from the start, so that every pass reads the same file
  // (a render loads its sounds from a folder of its own, and a pipe can be
  // read only once).
  std::vector<InputFile> Inputs;
  FlightSpan Span;
  std::vector<FlightJoin> Joins;
  std::vector<std::string> Notes;
  // A scenario file: the plan, and its snapshots made one by one.
  std::optional<Scenario> Plan;
  std::optional<ScenarioFeed> Feed;
  // Snapshot files, read one after the other: those that hold rows, each
  // one's times moved on by its shift.
  std::vector<std::size_t> Used;
  std::vector<double> Shifts;
  std::size_t File = 0;  // of Used
  std::unique_ptr<InputPass> Pass;
  std::unique_ptr<host::SnapshotReader> Rows;
  std::size_t Read = 0;

  void OpenFile(std::size_t Index) {
    Rows.reset();
    Pass = Inputs[Index].Read();
    Rows = std::make_unique<host::SnapshotReader>(Pass->Stream(), Paths[Index]);
  }

  void Open() {
    Read = 0;
    File = 0;
    if (Plan)
      Feed.emplace(*Plan);
    else
      OpenFile(Used[0]);
  }

  // The next row of the files in turn, its time as the joined flight has it.
  bool NextRow(Snapshot& Shot) {
    while (!Rows->Next(Shot)) {
      if (File + 1 == Used.size()) return false;
      OpenFile(Used[++File]);
    }
    Shot.Time += Shifts[File];
    return true;
  }

  void ReadFiles();
};

// The recorder starts a file at each install, counting its times from 0
// again and its installs on by one, and one past its size cap, going on
// with the time and the count of the file before. A file that starts a new
// install moves on in time as a whole, its first row to where the flight's
// last update ends.
void FlightReader::Impl::ReadFiles() {
  double Last = 0.0, Before = 0.0;
  std::size_t Count = 0;
  // Between two files with rows: whether a file of no row with a count
  // came between (an install with no update), and whether any count said
  // the module was loaded afresh (a count of 1, or one that did not go up).
  std::optional<std::uint64_t> LastCount;
  bool Between = false, Fresh = false;
  const auto SeeCount = [&](std::optional<std::uint64_t> Install) {
    if (!Install) return;
    if (*Install == 1 || (LastCount && *Install <= *LastCount)) Fresh = true;
    LastCount = Install;
  };
  std::vector<std::string> Empty;
  for (std::size_t Index = 0; Index < Paths.size(); ++Index) {
    OpenFile(Index);
    const std::optional<std::uint64_t> Install = Rows->InstallCount();
    if (!Rows->HasRows()) {
      Empty.push_back(Paths[Index] + ": " + Rows->NoRows());
      Notes.push_back(Paths[Index] + ": left out: " + Rows->NoRows());
      SeeCount(Install);
      Between = Between || Install.has_value();
      continue;
    }
    Used.push_back(Index);
    Shifts.push_back(0.0);
    Snapshot Shot;
    for (bool First = true; Rows->Next(Shot); First = false) {
      if (First && Count > 0) {
        FlightJoin Join{Paths[Index], Count, Shot.Time, JoinKind::GoesOn, Install};
        if (Shot.Time < Last || Between || (Install && LastCount && *Install != *LastCount)) {
          SeeCount(Install);
          Shifts.back() = StreamEnd(Last, Before, Count > 1) - Shot.Time;
          Join.Kind = Fresh     ? JoinKind::FreshModule
                      : Install ? JoinKind::Reinstall
                                : JoinKind::AssumedReload;
        }
        Join.Time = Shot.Time + Shifts.back();
        Joins.push_back(Join);
      }
      if (First) {
        if (Install) LastCount = Install;
        Between = Fresh = false;
      }
      Shot.Time += Shifts.back();
      if (Shot.Time > host::MaxTimeSeconds)
        throw InputError(Paths[Index], Rows->Line(),
                         "joined after the files before it, its times go past " +
                             FormatNumber(host::MaxTimeSeconds) +
                             " s, the longest time a run may reach; render fewer files at once");
      if (Count == 0) Span.Start = Shot.Time;
      Before = Last;
      Last = Shot.Time;
      ++Count;
    }
    if (!Rows->Note().empty()) Notes.push_back(Rows->Note());
  }
  if (Used.empty()) {
    std::string Why;
    for (const std::string& Each : Empty) Why += (Why.empty() ? "" : "; ") + Each;
    throw InputError(Paths.size() == 1
                         ? Why + "; there is no update to render"
                         : "no file given holds a row (" + Why + "); there is no update to render");
  }
  Span.Updates = Count;
  Span.End = StreamEnd(Last, Before, Count > 1);
  CheckStreamSpan(Span, Paths.front());
}

FlightReader::FlightReader(const std::string& Path)
    : FlightReader(std::vector<std::string>{Path}) {}

FlightReader::FlightReader(const std::vector<std::string>& Paths) : P(std::make_unique<Impl>()) {
  P->Paths = Paths;
  for (const std::string& Path : Paths) {
    const InputFile& Input = P->Inputs.emplace_back(Path);
    const auto Probe = Input.Read();
    std::string Header;
    // A file of no text but blank or comment lines is a recording of which
    // nothing was written: the snapshot files' reading skips it.
    if (host::TextSource Source(Probe->Stream(), Path);
        host::ReadCsvHeaderLine(Source, Header) != 0 || Header.empty())
      continue;
    if (Paths.size() > 1)
      throw InputError(Path, 0,
                       "is a scenario; several files are read as one flight only when each is a "
                       "snapshot CSV (render a scenario on its own)");
    P->Plan = ParseScenario(Input.ReadAll(), Path);
  }
  if (P->Plan)
    P->Span = {static_cast<std::size_t>(UpdateCount(*P->Plan)), 0.0, P->Plan->End};
  else
    P->ReadFiles();
  if (P->Span.Updates == 0)
    throw InputError(Paths.front(), 0,
                     "the scenario has no update before its end; give a later 'end'");
  P->Open();
}

FlightReader::~FlightReader() = default;

const FlightSpan& FlightReader::Span() const {
  return P->Span;
}

const std::vector<FlightJoin>& FlightReader::Joins() const {
  return P->Joins;
}

const std::vector<std::string>& FlightReader::Notes() const {
  return P->Notes;
}

void FlightReader::Rewind() {
  P->Open();
}

bool FlightReader::Next(Snapshot& Shot) {
  const bool Got = P->Feed ? P->Feed->Next(Shot) : P->NextRow(Shot);
  if (Got) ++P->Read;
  if (Got ? P->Read > P->Span.Updates : P->Read < P->Span.Updates)
    throw InputError(P->Paths[P->Feed ? 0 : P->Used[P->File]], P->Feed ? 0 : P->Rows->Line(),
                     "the file changed while it was read: it held other rows when it was "
                     "opened; let it be written whole, then render it");
  return Got;
}

}  // namespace gearwind
