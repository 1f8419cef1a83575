// Everything the host reads from the recorder gauge: the two exported
// records, the gauge header, the two panel elements, the module's host
// variables and its mouse list, and the routines those records name.
//
// They are laid out like the sound gauge's, from the same host records:
// the recorder reads the same four values the same way, the three module
// variables through its own records and the gear position through the
// source record of its trigger element, and it shows the host the same 1x1
// backdrop. All are plain records with static initial values that only the
// host writes, where the words are its own.
#pragma once

#include <cstdint>

#include "gauge/gauge_module.h"

extern char RecorderGaugeName[19];  // "QUAV_Gear_Recorder", zero-terminated
extern HostGaugeHeader RecorderGaugeHeader;
extern HostElementHeader* RecorderElementListHead;
extern HostImageElement RecorderBackdrop;
extern HostElementHeader* RecorderBackdropNextList[2];
extern HostUpdateElement RecorderTrigger;  // its source variable is 332
extern HostVariable RecorderTickCount;
extern HostVariable RecorderAirspeed;
extern HostVariable RecorderGearLever;
extern HostMouseRect RecorderMouseRects[3];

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
