// Scenario files: a few lines that a person writes to describe a flight —
// update rate, gear travel time, timed events — and the stream of host
// values derived from them, one snapshot per update.
//
//   # one gear cycle
//   rate 18.2                        updates per second, one tick each
//   travel 6                         seconds for the gear's full travel
//   tick 0                           TickCount of the first update
//   at 0 airspeed 170
//   at 2 lever down                  the gear starts moving towards 16383
//   at 20 ramp airspeed 150 over 5
//   at 30 lever up
//   at 45 position 0                 puts the gear somewhere, at once
//   end 60                           no update at or after 60 s
//
// Times are seconds from the start. Events take effect at their own time;
// each update samples the state at its time, so an event shows from the
// first update at or after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/time_limit.h"
#include "tools/input/snapshot.h"

namespace gearwind {

enum class EventKind { Airspeed, RampAirspeed, Lever, Position };

struct ScenarioEvent {
  EventKind Kind = EventKind::Airspeed;
  double Time = 0.0;
  double Value = 0.0;  // airspeed, ramp target, lever value or position
  double Over = 0.0;   // ramp duration in seconds
  int Line = 0;
};

struct Scenario {
  double Rate = 18.2;                 // updates per second
  double Travel = 6.0;                // seconds from fully up to fully down
  double FirstTick = 0.0;             // TickCount of the first update
  double End = 0.0;                   // seconds; updates run at k / Rate < End
  std::vector<ScenarioEvent> Events;  // in time order
};

// A flight may last as long as a run may reach; renders stream, so a long
// one costs time, not memory.
constexpr double MaxUpdateRate = 1000.0;

// A tick count steps by one from update to update only while the ticks
// stay within 2^53 of 0 (2^52 for ticks with a fraction): past that a
// double cannot hold every count.
constexpr double MaxExactTick = 9007199254740992.0;  // 2^53

// Parses a scenario; throws InputError naming FileName and the line.
Scenario ParseScenario(std::string_view Text, const std::string& FileName);

// The number of updates: one at every k / Rate before End.
long long UpdateCount(const Scenario& Plan);

// The snapshot of every update, in order.
SnapshotStream DeriveSnapshots(const Scenario& Plan);

// How a scenario's gear moves: towards the lever's value, at the speed that
// takes it from fully up to fully down in TravelSeconds, stopping there.
double GearTravelSpeed(double TravelSeconds);
// Where a gear that was at From, with the lever at Lever, is Seconds later.
double GearTravel(double From, double Lever, double Speed, double Seconds);

// How a file of a flight read from several joins the files before it. The
// recorder starts a file at each install of the gauge, and one past its
// size cap that goes on with the same install; each file says the count of
// installs since its module was loaded. In the simulator a new install is
// the gauge killed and installed again: its sound device and every buffer
// released and loaded afresh; only its gear state and status word carry
// over, and only while its module stays loaded.
enum class JoinKind {
  GoesOn,         // its times go on, with the same install: the same gauge runs on
  Reinstall,      // a new install, its count one the module reached while loaded
  AssumedReload,  // a new install, with no count in the file: taken as a panel reload
                  // (the gauge reinstalled in its module, still loaded)
  FreshModule,    // a new install whose count says its module was loaded afresh
};

struct FlightJoin {
  std::string File;        // as given
  std::size_t Update = 0;  // the flight's index of its first snapshot, from 0
  double Time = 0.0;       // where it joins: that snapshot's time in the flight
  JoinKind Kind = JoinKind::GoesOn;
  std::optional<std::uint64_t> Install;  // the recorder's count in the file
};

// What a join means, for the render's summary: "b.csv at 20.5 s: install 2
// since the module was loaded: the gauge killed and installed again ...".
std::string JoinText(const FlightJoin& Join);

// A flight to render: its snapshots and the time its last update lasts to.
struct Flight {
  SnapshotStream Snapshots;  // never empty
  double End = 0.0;
  // Read from several files: how each file after the first joins the flight.
  std::vector<FlightJoin> Joins;
  // What the reading passed over: a recording's last row cut short, a file
  // of no rows skipped ("FILE:LINE: ...", "FILE: ...").
  std::vector<std::string> Notes;
};

// The last update of a snapshot stream lasts as long as the one before it,
// or one update at the default rate when there is no such one.
double StreamEnd(const SnapshotStream& Stream);
double StreamEnd(double Last, double Before, bool HasBefore);

// What a render must know before its first update: how many updates, the
// first one's time and the time the audio ends.
struct FlightSpan {
  std::size_t Updates = 0;
  double Start = 0.0;
  double End = 0.0;
};

FlightSpan SpanOf(const Flight& Run);

// A flight read one snapshot at a time, however long. A scenario's
// snapshots are made as they are asked for; a snapshot file is read through
// once when it is opened, so that every mistake in it is found before any
// output is written and its span is known, and then again for the render.
// An input that can be read only once (a pipe) is spooled (InputFile).
class FlightReader {
 public:
  // Throws InputError, as LoadInput does.
  explicit FlightReader(const std::string& Path);
  // Several snapshot CSVs as one flight, joined as LoadInputs joins them.
  explicit FlightReader(const std::vector<std::string>& Paths);
  ~FlightReader();
  FlightReader(const FlightReader&) = delete;
  FlightReader& operator=(const FlightReader&) = delete;

  const FlightSpan& Span() const;
  // How each file with rows after the first joins the flight, in order.
  const std::vector<FlightJoin>& Joins() const;
  // What the first reading passed over, as Flight::Notes says.
  const std::vector<std::string>& Notes() const;
  // Starts again from the first snapshot.
  void Rewind();
  // The next snapshot; false after the last. Throws InputError when the file
  // no longer holds what it held when it was opened, Interrupted on a stop
  // request.
  bool Next(Snapshot& Shot);

 private:
  struct Impl;
  std::unique_ptr<Impl> P;
};

// Reads either form from Text (named FileName in messages).
Flight ParseInput(std::string_view Text, const std::string& FileName);

// Reads the file at Path and parses it; a file that cannot be read is an
// InputError too.
Flight LoadInput(const std::string& Path);

// Several snapshot CSVs read as one flight, in the order given, as the
// recorder cuts one: each file it starts at an install counts its times
// from 0 again, and each file it starts past its size cap goes on with the
// time of the file before and the install count of the file before. So a
// file that starts a new install (its first time comes before the last
// time of the files before it, or its install count differs from the one
// of the file before) is moved on in time as a whole, its first row to
// where the flight's last update ends (StreamEnd), and the render kills
// and installs the gauge there (Flight::Joins); a file that goes on is
// taken as it is. Ticks are the host's own and are kept as they are. A file
// with no row (no text, or a header alone) is skipped with a note; when no
// file has a row, that is an InputError. One path is LoadInput; a scenario
// among several is an InputError.
Flight LoadInputs(const std::vector<std::string>& Paths);

}  // namespace gearwind
