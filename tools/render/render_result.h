// What a render found out: the snapshots it fed, the gear phase after each
// update, every call the gauge made on a sound buffer during the updates,
// and when each slot sounded. The timeline, the trace and the demo's
// summary are all drawn from this. A streamed render keeps only what stays
// small however long the flight: the sound events, the spans, and for a
// picture a bounded selection of the snapshots.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sound/voices.h"
#include "tools/input/snapshot.h"

namespace gearwind {

// The width of the picture's time axis in pixels: what a render summarises
// a long flight's lanes to, two columns a pixel, for the timeline to draw.
constexpr double TimelinePlotWidth = 1140;

// The lines of each list a render's summary prints (the sound events, the
// quiet episodes) before it counts the rest; what a render keeps of them.
constexpr std::size_t SummaryListLines = 40;

struct TraceRow {
  int Update = 0;  // 1-based
  double Tick = 0.0;
  int Slot = 0;                        // 1 to 15; 0 when the buffer matches no slot
  std::string Call;                    // GetStatus, SetCurrentPosition, Play, Stop
  std::optional<std::uint32_t> Value;  // none for Stop
  double Time = 0.0;                   // the update's time, on the snapshots' axis
};

struct SlotSpan {
  int Slot = 0;
  double Start = 0.0;  // seconds, on the snapshots' time axis
  double End = 0.0;
  bool Looped = false;
};

// A gear cycle begins when the gauge first sees the gear commanded or
// moving down after it was anywhere else; numbered from 1 over the flight.
struct GearCycle {
  int Number = 0;
  double Time = 0.0;
};

// A stretch in which the gauge stayed quiet where a listener might expect a
// sound, as the explanation found it, for the timeline to mark.
struct QuietMark {
  double Start = 0.0;  // the time of its first update
  double End = 0.0;    // the time its last update lasts to
  std::string Code;    // the reason code
};

struct RenderResult {
  std::string Title;
  // The snapshots the picture draws, with the gear phase after each: every
  // update's, or for a long flight, in each of the picture's columns the
  // first and the last, the lowest and highest of each value and the first
  // that is not a number, and the first of each phase.
  SnapshotStream Snapshots;
  std::vector<std::int32_t> Phases;  // GearPhase after each of Snapshots
  // Every row of the window; none when they are handed over as they are
  // made.
  std::vector<TraceRow> Trace;
  // The first SummaryListLines Play and Stop rows of the window, and how
  // many there were in all.
  std::vector<TraceRow> Sounded;
  std::size_t SoundedCount = 0;
  // In start order; for a picture, gaps under a column closed; none kept
  // for a render that draws none (LaneDetail::None).
  std::vector<SlotSpan> Spans;
  std::vector<GearCycle> Cycles;  // those that begin in the window, a column apart at least
  int CycleCount = 0;             // in the flight up to the window's end
  std::array<bool, SoundSlotCount> SlotLoaded{};
  std::size_t Updates = 0;    // in the window
  std::size_t TraceRows = 0;  // in the window
  double Start = 0.0;         // the time axis runs from the first update (or the window's start)
  double End = 0.0;           // to the end of the audio (or the window's)
  // What the host found wrong in the module's calls: the first
  // MaxHostFaultsKept, and how many more there were.
  std::vector<std::string> HostFaults;
  std::size_t HostFaultsDropped = 0;
  static constexpr std::size_t MaxHostFaultsKept = 64;
  bool Explained = false;  // the render was explained: Quiet is filled in
  std::vector<QuietMark> Quiet;
  // The mix as the device summed it, before its limit to 16 bits: the
  // samples, the loudest (dBFS; above 0 where it clipped) and how many
  // were clipped at the limit. Of the window only.
  std::uint64_t MixSamples = 0;
  std::uint64_t ClippedSamples = 0;
  double MixPeakDbfs = 0;
};

// "peak -6.0 dBFS, no sample clipped", or the count clipped.
std::string MixLevelsText(const RenderResult& Result);

// The slot (1 to 15) whose file name is Name, compared as the file layer
// does: letter case ignored, backslash and slash alike; 0 when none is.
int SlotOfFileName(const std::string& Name);

// The trace as CSV: "update,tick,buffer,call,value", one row per call.
constexpr std::string_view TraceCsvHeader = "update,tick,buffer,call,value\n";
std::string FormatTraceCsv(const std::vector<TraceRow>& Trace);
// The rows alone, added to Out, for a trace written as it is made.
void AppendTraceCsv(std::string& Out, std::span<const TraceRow> Rows);

}  // namespace gearwind
