/*
 * Turns a render's sounded rows into worded events, then into column-aligned summary lines.
 * SoundEvents does the first step, FormatSoundEvents the second, taking each line's title from
 * SlotTitle. Slots count from 1, so table lookups subtract one after a range check.
 */
#include "tools/render/sound_events.h"

#include <algorithm>
#include <cstdio>

#include "sound/voices.h"

namespace gearwind {

std::string SlotTitle(int Slot) {
  if (Slot < 1 || Slot > SoundSlotCount) return "unknown buffer";
  const SoundSlotRow& Row = SoundSlotTable[Slot - 1];
  return std::string(VoiceRoleName(Row.Role)) + " " + std::to_string(Row.SpeedBand);
}

std::vector<SoundEvent> SoundEvents(const RenderResult& Result) {
  std::vector<SoundEvent> Events;
  for (const auto& Row : Result.Sounded) {
    SoundEvent Event;
    Event.Update = Row.Update;
    Event.Tick = Row.Tick;
    Event.Slot = Row.Slot;
    Event.Time = Row.Time;
    // Any row but Stop counts as a Play, whose lowest value bit is the looping flag; no value
    // reads as one-shot.
    if (Row.Call == "Stop")
      Event.What = "stops";
    else
      Event.What = Row.Value && (*Row.Value & 1u) ? "starts looping" : "plays once";
    Events.push_back(Event);
  }
  return Events;
}

std::string FormatSoundEvents(const std::vector<SoundEvent>& First, std::size_t Total,
                              std::size_t Limit) {
  if (Total == 0) return "  no sound played\n";
  std::string Out;
  for (std::size_t I = 0; I < First.size() && I < Limit; ++I) {
    const SoundEvent& E = First[I];
    std::string File;
    if (E.Slot >= 1 && E.Slot <= SoundSlotCount) {
      const std::string Name = SoundSlotTable[E.Slot - 1].FileName;
      // Without a backslash, npos + 1 wraps to 0 and the whole name is kept.
      File = Name.substr(Name.find('\\') + 1);
    }
    char Line[160];
    std::snprintf(Line, sizeof Line, "  %8.2f s  update %-6d  %-9s %-15s %s\n", E.Time, E.Update,
                  SlotTitle(E.Slot).c_str(), E.What.c_str(), File.c_str());
    Out += Line;
  }
  // With 12 events, Limit 10 and Total 30, ten lines are shown and the tail counts 20 more.
  const std::size_t Shown = std::min({First.size(), Limit, Total});
  if (Total > Shown)
    Out += "  ... and " + std::to_string(Total - Shown) + " more (see the trace)\n";
  return Out;
}

}  // namespace gearwind
