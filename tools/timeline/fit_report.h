// The picture of a fit (gearwind fit --report): a row per slot, with the
// take's waveform and its 10 ms level over the whole take, the section the
// loop was cut from (a cue: the part kept) marked on it, the slot's file as
// written, its level twice round for a loop, and a zoom on the seam where
// the loop wraps (a cue: on its start). Drawn with the timeline's cairo
// back end, from the same plain shapes.
#pragma once

#include <filesystem>

#include "tools/sounds/fit.h"
#include "tools/timeline/timeline.h"
#include "tools/timeline/timeline_layout.h"

namespace gearwind {

// The shapes; every slot of Report must carry its picture (FitOptions's
// Picture asks for them).
Picture LayOutFitReport(const FitReport& Report, const TextMeasure& Measure);

// Throws std::runtime_error when the file cannot be written.
void DrawFitReport(const FitReport& Report, const std::filesystem::path& Path,
                   PictureFormat Format);

}  // namespace gearwind
