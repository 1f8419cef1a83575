// The browser has no loudness meter, resampler or audio file reader
// (libebur128, libsoxr and libsndfile are not built for it), so the check
// here has no level figures, no warnings that come of them and no fit
// commands; each slot says so instead of leaving the figures blank.
#include "sound/voices.h"
#include "tools/sounds/slot_levels.h"

namespace gearwind {

void AddLevelsAndFixes(std::vector<SlotCheck>& Report, const SlotLoadReport* Reports,
                       const std::string& /*Shown*/) {
  for (SlotCheck& C : Report) {
    if (C.Loads && !C.OnlySilence)
      C.LevelsNote = "not available in the browser: run gearwind check on the folder for them";
    const bool NotPcm = Reports[C.Slot - 1].Step == SlotNotPcm;
    if (NotPcm || (C.Loads && !C.OnlySilence && !C.Warnings.empty()))
      C.Advice =
          "not available in the browser: gearwind check on the folder gives the fit command "
          "that fixes it";
  }
}

}  // namespace gearwind
