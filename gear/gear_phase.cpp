// The phase rules, tested in their fixed order. Every rule that holds is
// applied, so a later rule overwrites an earlier one; only the first
// classification (U1, U2) can overlap with the others. All comparisons are
// plain IEEE ones: a NaN matches nothing, and a lever that is neither
// exactly up nor exactly down matches no rule at all.
#include "gear/gear_phase.h"

GearSoundStateRecord GearSoundState = InitialGearSoundState;

void UpdateGearPhase(GearSoundStateRecord& State, double GearPosition, double GearLever,
                     double TickCount) {
  const std::int32_t EntryPhase = State.GearPhase;

  // U1, U2: the first classification after load, from the position alone.
  if (EntryPhase == Unclassified && GearPosition == GearFullyUp) {
    State.GearPhase = Retracted;
    State.LoopBand = 0;
  }
  if (EntryPhase == Unclassified && GearPosition == GearFullyDown) {
    State.GearPhase = Extended;
    State.LoopBand = 0;
  }

  // R: gear up and locked.
  if (GearPosition == GearFullyUp && GearLever == LeverUp) {
    State.GearPhase = Retracted;
    State.LoopBand = 0;
  }

  // 1: lever down, gear not yet out of the bay. The stamp follows the
  // tick until the gear passes the limit.
  if (GearPosition <= ExtensionStampLimit && GearLever == LeverDown) {
    State.PhaseStamp = TickCount;
    State.GearPhase = ExtendCommanded;
  }

  // 2: lever down, gear travelling.
  if (GearPosition > ExtensionStampLimit && GearPosition < GearFullyDown &&
      GearLever == LeverDown) {
    State.GearPhase = Extending;
  }

  // 3: lever down, gear fully down.
  if (GearPosition == GearFullyDown && GearLever == LeverDown) {
    State.GearPhase = Extended;
  }

  // 4: lever up, gear still near fully down. Same stamping as rule 1.
  if (GearPosition >= RetractionStampLimit && GearLever == LeverUp) {
    State.PhaseStamp = TickCount;
    State.GearPhase = RetractCommanded;
  }

  // 5: lever up, gear travelling up.
  if (GearPosition > GearFullyUp && GearPosition < RetractionStampLimit && GearLever == LeverUp) {
    State.GearPhase = Retracting;
  }
}
