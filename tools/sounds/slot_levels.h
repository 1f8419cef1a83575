// How each slot that loads will sound, and the fit command that fixes a
// slot: the part of the check that needs the loudness meter, the
// resampler and the audio file reader. A build without them has its own
// version, which says for each slot that the figures are not available.
#pragma once

#include <string>
#include <vector>

#include "sound/sound_bank.h"
#include "tools/sounds/sound_check.h"

namespace gearwind {

// Runs while the bank still holds the slots' buffers (Reports from its
// load, one per slot): measures each slot that loads, adds the warnings of
// a seam that clicks and of a cue that may clip over its band's loop, and
// plans the fix commands, which name the folder Shown.
void AddLevelsAndFixes(std::vector<SlotCheck>& Report, const SlotLoadReport* Reports,
                       const std::string& Shown);

}  // namespace gearwind
