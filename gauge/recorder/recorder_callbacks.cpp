// The seven callbacks through which the host drives the recorder. Each makes
// the host-service calls every gauge makes; install then starts the
// recording, so that its time counts from a gauge in place, and kill ends it
// once the host has let go of the gauge, so that no element update can
// record into a closed file.
#include <cstdint>

#include "gauge/recorder/recorder_records.h"
#include "gauge/recorder/recording.h"

void HOSTCALL RecorderQuery() {
  QueryElements(RecorderGauge);
}

void HOSTCALL RecorderInstall(std::uint32_t InstallArgument) {
  InstallDeclaration(RecorderGauge, InstallArgument);
  StartRecording();
}

void HOSTCALL RecorderInit() {
  InitialiseElements(RecorderGauge);
}

void HOSTCALL RecorderUpdate() {
  UpdateDeclaration(RecorderGauge);
}

void HOSTCALL RecorderGenerate(std::uint32_t GenerateArgument) {
  GenerateElements(RecorderGauge, GenerateArgument);
}

void HOSTCALL RecorderDraw() {
  DrawElements(RecorderGauge);
}

void HOSTCALL RecorderKill() {
  KillDeclaration(RecorderGauge);
  StopRecording();
}
