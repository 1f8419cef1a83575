// Everything the host reads from the gauge: the two exported records, the
// gauge header, the two panel elements, the module's host variables and its
// mouse list, and the routines those records name.
//
// All of them are plain records with static initial values in the module's
// writable data. The module itself never writes them; the host fills the
// words that are its own (the service slot, the variable records, the
// backdrop's image word, the trigger's source variable).
#pragma once

#include "gauge/gauge_module.h"

extern char GaugeName[15];  // "QUAV_Gear_Wind", zero-terminated
extern HostGaugeHeader GaugeHeader;
extern HostElementHeader* ElementListHead;
extern HostImageElement BackdropElement;
extern HostElementHeader* BackdropNextList[2];
extern HostUpdateElement SoundTriggerElement;  // its source variable is 332
extern HostVariable TickCountVariable;
extern HostVariable AirspeedVariable;
extern HostVariable GearLeverVariable;
extern HostMouseRect MouseRectList[3];

// The trigger element's update: hands the gear position from the record the
// host passes, and the other three values from the module's own records, to
// the gear sound logic. Returns -1.0, the element's value.
double HOSTCALL SoundTriggerUpdate(HostVariable* Source);

// The seven gauge callbacks, in the order of the gauge header.
void HOSTCALL GaugeQuery();
void HOSTCALL GaugeInstall(std::uint32_t InstallArgument);
void HOSTCALL GaugeInit();
void HOSTCALL GaugeUpdate();
void HOSTCALL GaugeGenerate(std::uint32_t GenerateArgument);
void HOSTCALL GaugeDraw();
void HOSTCALL GaugeKill();
