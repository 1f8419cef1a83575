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

#include <string>
#include <string_view>
#include <vector>

#include "tools/snapshot.h"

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

// Limits that keep a typo from asking for a day of audio.
constexpr double MaxScenarioSeconds = 3 * 3600.0;
constexpr double MaxUpdateRate = 1000.0;

// Parses a scenario; throws InputError naming FileName and the line.
Scenario ParseScenario(std::string_view Text, const std::string& FileName);

// The snapshot of every update, in order.
SnapshotStream DeriveSnapshots(const Scenario& Plan);

// The header line that marks a raw snapshot stream rather than a scenario.
constexpr std::string_view SnapshotCsvHeader = "time,tick,airspeed,lever,position";

// True when the first line that is not blank is the snapshot CSV header.
bool LooksLikeSnapshotCsv(std::string_view Text);

// A flight to render: its snapshots and the time its last update lasts to.
struct Flight {
  SnapshotStream Snapshots;  // never empty
  double End = 0.0;
};

// The last update of a snapshot stream lasts as long as the one before it,
// or one update at the default rate when there is no such one.
double StreamEnd(const SnapshotStream& Stream);

// Reads either form from Text (named FileName in messages).
Flight ParseInput(std::string_view Text, const std::string& FileName);

// Reads the file at Path and parses it; a file that cannot be read is an
// InputError too.
Flight LoadInput(const std::string& Path);

}  // namespace gearwind
