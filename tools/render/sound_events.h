// The sound events of a render in words: which slot started or stopped in
// which update, for the summary a person reads after a render.
#pragma once

#include <string>
#include <vector>

#include "tools/render/render_result.h"

namespace gearwind {

struct SoundEvent {
  double Time = 0.0;
  int Update = 0;
  double Tick = 0.0;
  int Slot = 0;
  std::string What;  // "plays once", "starts looping", "stops"
};

// One event per Play and Stop row the render kept, in order: the first
// SummaryListLines of the window's (Result.SoundedCount in all).
std::vector<SoundEvent> SoundEvents(const RenderResult& Result);

// One line per event of the first ones, Total in all; after Limit lines, a
// count of the rest.
std::string FormatSoundEvents(const std::vector<SoundEvent>& First, std::size_t Total,
                              std::size_t Limit);

// "Loop 2", "UpCue 3", "DownCue 1".
std::string SlotTitle(int Slot);

}  // namespace gearwind
