// The sound gauge's declaration to the host, and the element update through
// which every panel cycle reaches the gear sound logic.
#include "gauge/wind/wind_records.h"

#include "gear/sequencer.h"

extern "C" {
constinit HostLinkage Linkage = LinkageFor(GaugeHeader);
}

constinit char GaugeName[15] = "QUAV_Gear_Wind";

constinit GaugeDeclaration SoundGauge = DeclareGauge(SoundGauge, GaugeName,
                                                     {.Query = &GaugeQuery,
                                                      .Install = &GaugeInstall,
                                                      .Init = &GaugeInit,
                                                      .Update = &GaugeUpdate,
                                                      .Generate = &GaugeGenerate,
                                                      .Draw = &GaugeDraw,
                                                      .Kill = &GaugeKill},
                                                     &SoundTriggerUpdate);

// The gear position comes only from the record the host hands over: that is
// the one the host has just refreshed. The other three were looked up by
// GaugeUpdate right before it asked for the element update.
double HOSTCALL SoundTriggerUpdate(HostVariable* Source) {
  return GearSoundCallback(Source->Value, GearLeverVariable.Value, TickCountVariable.Value,
                           AirspeedVariable.Value);
}
