// One update: the phase rules first, then exactly one airspeed branch. The
// state moves as the rules say whether or not a voice operation found a
// buffer to act on.
#include "gear/sequencer.h"

#include "gear/gear_phase.h"
#include "sound/voices.h"

namespace {

bool NamesBand(std::int32_t Band) {
  return Band >= 1 && Band <= SpeedBandCount;
}

// Stops the loop that was ordered last, starts band N's, and records it.
void SwitchLoop(GearSoundStateRecord& State, std::int32_t Band) {
  if (NamesBand(State.LoopBand)) StopLoop(LoopSlot(State.LoopBand));
  StartLoop(LoopSlot(Band));
  State.LoopBand = Band;
  State.SequenceStage = LoopRunning;
}

void RunBand(GearSoundStateRecord& State, std::int32_t Band, double TickCount) {
  const double CueOpens = State.PhaseStamp + DownCueDelayTicks;
  const double LoopDue = State.PhaseStamp + LoopDelayTicks;

  switch (State.GearPhase) {
    case Extending:
      if (CueOpens <= TickCount && TickCount < LoopDue && State.SequenceStage == Idle) {
        PlayOnce(DownCueSlot(Band));
        State.SequenceStage = DownCuePlayed;
      } else if (TickCount >= LoopDue && State.LoopBand != Band) {
        SwitchLoop(State, Band);
      }
      break;
    case Extended:
    case RetractCommanded:
      if (State.LoopBand != Band) SwitchLoop(State, Band);
      break;
    case Retracting:
      if (TickCount >= LoopDue && State.SequenceStage == LoopRunning) {
        if (NamesBand(State.LoopBand)) StopLoop(LoopSlot(State.LoopBand));
        PlayOnce(UpCueSlot(Band));
        State.SequenceStage = Idle;
      }
      break;
    default:  // Unclassified, Retracted, ExtendCommanded: nothing sounds yet
      break;
  }
}

}  // namespace

std::int32_t SelectSpeedBand(double Airspeed) {
  for (std::int32_t Band = 1; Band <= 5; ++Band)
    if (Airspeed >= SpeedBandFloor[Band - 1]) return Band;
  return 0;  // below the slowest band, and NaN
}

double GearSoundCallback(double GearPosition, double GearLever, double TickCount, double Airspeed) {
  GearSoundStateRecord& State = GearSoundState;
  const std::int32_t BandBefore = State.LoopBand;

  UpdateGearPhase(State, GearPosition, GearLever, TickCount);

  // When the phase update forgets a loop that is still meant to be running
  // (the gear came fully up before the retraction cue was due), stop it now:
  // once LoopBand is cleared no later rule could find it again.
  if (NamesBand(BandBefore) && State.LoopBand == 0 && State.SequenceStage == LoopRunning) {
    StopLoop(LoopSlot(BandBefore));
  }

  const std::int32_t Band = SelectSpeedBand(Airspeed);
  if (Band != 0) {
    RunBand(State, Band, TickCount);
  } else if (NamesBand(State.LoopBand)) {
    StopLoop(LoopSlot(State.LoopBand));
  }
  return -1.0;
}
