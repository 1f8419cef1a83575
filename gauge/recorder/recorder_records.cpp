// The recorder's declaration to the host, and the element update through
// which every panel cycle reaches the recording.
#include "gauge/recorder/recorder_records.h"

#include "gauge/recorder/recording.h"

extern "C" {
constinit HostLinkage Linkage = LinkageFor(RecorderGauge.Header);
}

constinit char RecorderGaugeName[19] = "QUAV_Gear_Recorder";

constinit GaugeDeclaration RecorderGauge = DeclareGauge(RecorderGauge, RecorderGaugeName,
                                                        {.Query = &RecorderQuery,
                                                         .Install = &RecorderInstall,
                                                         .Init = &RecorderInit,
                                                         .Update = &RecorderUpdate,
                                                         .Generate = &RecorderGenerate,
                                                         .Draw = &RecorderDraw,
                                                         .Kill = &RecorderKill},
                                                        &RecorderTriggerUpdate);

// The gear position comes only from the record the host hands over: that is
// the one the host has just refreshed. The other three were looked up by
// RecorderUpdate right before it asked for the element update.
double HOSTCALL RecorderTriggerUpdate(HostVariable* Source) {
  RecordSnapshot(RecorderGauge.TickCount.Value, RecorderGauge.Airspeed.Value,
                 RecorderGauge.GearLever.Value, Source->Value);
  return RecorderElementValue;
}
