// What a render found out: the snapshots it fed, the gear phase after each
// update, every call the gauge made on a sound buffer during the updates,
// and when each slot sounded. The timeline, the trace and the demo's
// summary are all drawn from this.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sound/voices.h"
#include "tools/snapshot.h"

namespace gearwind {

struct TraceRow {
  int Update = 0;  // 1-based
  double Tick = 0.0;
  int Slot = 0;                        // 1 to 15; 0 when the buffer matches no slot
  std::string Call;                    // GetStatus, SetCurrentPosition, Play, Stop
  std::optional<std::uint32_t> Value;  // none for Stop
};

struct SlotSpan {
  int Slot = 0;
  double Start = 0.0;  // seconds, on the snapshots' time axis
  double End = 0.0;
  bool Looped = false;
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
  SnapshotStream Snapshots;
  std::vector<std::int32_t> Phases;  // GearPhase after each update
  std::vector<TraceRow> Trace;
  std::vector<SlotSpan> Spans;  // in start order
  std::array<bool, SoundSlotCount> SlotLoaded{};
  double Start = 0.0;                   // the time axis runs from the first update
  double End = 0.0;                     // to the end of the audio
  std::vector<std::string> HostFaults;  // what the host found wrong in the module's calls
  bool Explained = false;               // the render was explained: Quiet is filled in
  std::vector<QuietMark> Quiet;
  // The mix as the device summed it, before its limit to 16 bits: the
  // samples, the loudest (dBFS; above 0 where it clipped) and how many
  // were clipped at the limit.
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
std::string FormatTraceCsv(const std::vector<TraceRow>& Trace);

}  // namespace gearwind
