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
#include <memory>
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

// A flight to render: its snapshots and the time its last update lasts to.
struct Flight {
  SnapshotStream Snapshots;  // never empty
  double End = 0.0;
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
// time of the file before. So a file whose first time comes before the
// last time of the files before it is moved on in time as a whole, its
// first row to where the flight's last update ends (StreamEnd); a file
// that goes on in time is taken as it is. Ticks are the host's own and are
// kept as they are. One path is LoadInput; a scenario among several is an
// InputError.
Flight LoadInputs(const std::vector<std::string>& Paths);

}  // namespace gearwind
