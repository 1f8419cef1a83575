// The gear's motion phase, worked out afresh on every update from where the
// gear is and where its lever is, and the one record of module lifetime that
// the gear sound logic keeps.
#pragma once

#include <cstdint>

enum GearPhaseValue : std::int32_t {
  Unclassified = -1,
  Retracted = 0,
  ExtendCommanded = 1,
  Extending = 2,
  Extended = 3,
  RetractCommanded = 4,
  Retracting = 5,
};

enum SequenceStageValue : std::int32_t {
  Idle = 0,
  DownCuePlayed = 1,
  LoopRunning = 2,
};

// The phase's name as the code spells it ("Extending"), for people to read.
constexpr const char* GearPhaseName(std::int32_t Phase) {
  switch (Phase) {
    case Retracted:
      return "Retracted";
    case ExtendCommanded:
      return "ExtendCommanded";
    case Extending:
      return "Extending";
    case Extended:
      return "Extended";
    case RetractCommanded:
      return "RetractCommanded";
    case Retracting:
      return "Retracting";
    default:
      return "Unclassified";
  }
}

struct GearSoundStateRecord {
  std::int32_t GearPhase;
  double PhaseStamp;  // TickCount of the last update that took a stamp
  std::int32_t SequenceStage;
  std::int32_t LoopBand;  // band 1 to 5 whose loop was last ordered; 0 none
};

constexpr GearSoundStateRecord InitialGearSoundState{Unclassified, 0.0, Idle, 0};

// Lives as long as the module; no callback resets it.
extern GearSoundStateRecord GearSoundState;

// Gear travel and lever values as the host delivers them.
constexpr double GearFullyUp = 0.0;
constexpr double GearFullyDown = 16383.0;
constexpr double LeverUp = 0.0;
constexpr double LeverDown = 16383.0;
constexpr double ExtensionStampLimit = 1000.0;    // at or below: still commanded
constexpr double RetractionStampLimit = 12000.0;  // at or above: still commanded

void UpdateGearPhase(GearSoundStateRecord& State, double GearPosition, double GearLever,
                     double TickCount);
