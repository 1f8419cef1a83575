// Everything the host reads from the sound gauge, under the names the
// gauge's code uses: the exported records, the gauge's declaration (its
// header, the two panel elements, the module's host variables and its mouse
// list), and the routines those records name.
#pragma once

#include <cstdint>

#include "gauge/gauge_declaration.h"

extern char GaugeName[15];  // "QUAV_Gear_Wind", zero-terminated
extern GaugeDeclaration SoundGauge;

inline constexpr HostGaugeHeader& GaugeHeader = SoundGauge.Header;
inline constexpr HostElementHeader*& ElementListHead = SoundGauge.ElementListHead;
inline constexpr HostImageElement& BackdropElement = SoundGauge.Backdrop;
inline constexpr HostElementHeader* (&BackdropNextList)[2] = SoundGauge.BackdropNextList;
inline constexpr HostUpdateElement& SoundTriggerElement = SoundGauge.Trigger;
inline constexpr HostVariable& TickCountVariable = SoundGauge.TickCount;
inline constexpr HostVariable& AirspeedVariable = SoundGauge.Airspeed;
inline constexpr HostVariable& GearLeverVariable = SoundGauge.GearLever;
inline constexpr HostMouseRect (&MouseRectList)[3] = SoundGauge.MouseRects;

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
