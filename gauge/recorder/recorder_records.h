// Everything the host reads from the recorder gauge: the exported records,
// the gauge's declaration, and the routines those records name.
//
// The declaration is the sound gauge's but for the name and the routines:
// the recorder reads the same four values the same way, the three module
// variables through its own records and the gear position through the
// source record of its trigger element, and it shows the host the same 1x1
// backdrop.
#pragma once

#include <cstdint>

#include "gauge/gauge_declaration.h"

extern char RecorderGaugeName[19];  // "QUAV_Gear_Recorder", zero-terminated
extern GaugeDeclaration RecorderGauge;

// What the trigger element hands back as its value, as the sound gauge's
// does; the host does nothing with it.
constexpr double RecorderElementValue = -1.0;

// The trigger element's update: records the gear position from the record
// the host passes and the other three values from the module's own
// records. Returns RecorderElementValue.
double HOSTCALL RecorderTriggerUpdate(HostVariable* Source);

// The seven gauge callbacks, in the order of the gauge header.
void HOSTCALL RecorderQuery();
void HOSTCALL RecorderInstall(std::uint32_t InstallArgument);
void HOSTCALL RecorderInit();
void HOSTCALL RecorderUpdate();
void HOSTCALL RecorderGenerate(std::uint32_t GenerateArgument);
void HOSTCALL RecorderDraw();
void HOSTCALL RecorderKill();
