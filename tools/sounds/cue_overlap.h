// When a cue and its band's loop sound together, from the gear logic's own
// delays. In a normal cycle (the lever is not reversed) the clunk plays at
// the first update with t >= stamp + 40 ticks and the roar starts at the
// first with t >= stamp + 49, from its first frame; the whine plays in the
// update that stops the roar, so it never sounds over it. Updates fall
// anywhere inside their tick and may miss one now and then, so the roar
// starts from one tick less to one tick more than the 9 between the two.
// A lever reversed mid-travel (or a gear that locks down before the roar is
// due) can start either cue over any part of its loop.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "gear/sequencer.h"
#include "sound/voices.h"
#include "tools/audio/levels.h"

namespace gearwind {

// Ticks by which a normal cycle's updates may fall early or late.
constexpr double NormalCycleSlackTicks = 1.0;

// Where the loop starts after Slot's cue in a normal cycle; nothing for a
// cue it never sounds with then (and for a loop).
inline std::optional<LoopStartWindow> NormalCycleLoopStart(int Slot) {
  if (SoundSlotTable[Slot - 1].Role != DownCue) return std::nullopt;
  const double Between = LoopDelayTicks - DownCueDelayTicks;
  return LoopStartWindow{(Between - NormalCycleSlackTicks) / TicksPerSecond,
                         (Between + NormalCycleSlackTicks) / TicksPerSecond};
}

// Seconds from the stamp to the roar: a gear that locks down sooner starts
// it at once.
constexpr double RoarDueSeconds = LoopDelayTicks / TicksPerSecond;

// What only a reversed lever can do to Slot's cue over its loop, as a note.
inline std::string LeverReversedNote(int Slot, const OverlapFigures& Overlap) {
  const bool Clunk = SoundSlotTable[Slot - 1].Role == DownCue;
  char Due[16];
  std::snprintf(Due, sizeof Due, "%.1f", RoarDueSeconds);
  return std::string("with the lever reversed mid-travel") +
         (Clunk
              ? std::string(" (or a gear that locks down within ") + Due + " s of leaving its bay)"
              : "") +
         " it can sound over any part of its band's loop, and the sum may then reach " +
         DbText(Overlap.WorstPeakDbfs, "dBFS") + "; a normal cycle " +
         (Clunk ? "stays under full scale" : "stops the loop as it starts");
}

}  // namespace gearwind
