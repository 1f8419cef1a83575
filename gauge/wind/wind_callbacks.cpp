// The seven callbacks through which the host drives the sound gauge. Each
// makes the host-service calls every gauge makes; install then loads the
// sounds, and kill releases them once the host has let go of the gauge, so
// that no element update can run on a released bank.
#include <cstdint>

#include "gauge/wind/wind_records.h"
#include "sound/sound_bank.h"

void HOSTCALL GaugeQuery() {
  QueryElements(SoundGauge);
}

void HOSTCALL GaugeInstall(std::uint32_t InstallArgument) {
  InstallDeclaration(SoundGauge, InstallArgument);
  LoadSoundBank();
}

void HOSTCALL GaugeInit() {
  InitialiseElements(SoundGauge);
}

void HOSTCALL GaugeUpdate() {
  UpdateDeclaration(SoundGauge);
}

void HOSTCALL GaugeGenerate(std::uint32_t GenerateArgument) {
  GenerateElements(SoundGauge, GenerateArgument);
}

void HOSTCALL GaugeDraw() {
  DrawElements(SoundGauge);
}

void HOSTCALL GaugeKill() {
  KillDeclaration(SoundGauge);
  ReleaseSoundBank();
}
