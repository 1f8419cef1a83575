// The seven callbacks through which the host drives the gauge. Four only
// hand the host's call back to its own element-list service; install and
// kill also bring the module's variables, mouse list and sound bank in and
// out, and update refreshes the variables the element update reads.
//
// No service result is examined and nothing the host fills is tested: the
// host has set the service slot before the first callback, and sets the
// backdrop's image word during the element install.
#include <cstdint>

#include "gauge/gauge_records.h"
#include "sound/sound_bank.h"

namespace {

HostPanelServices& Services() {
  return *ImportTable[0].Services;
}

}  // namespace

// The one callback that reaches the elements through the gauge header, as
// the host's query expects of a gauge.
void HOSTCALL GaugeQuery() {
  Services().ElementListQuery(*GaugeHeader.ElementList);
}

// The variables go to the host before any element or mouse call, the sounds
// are loaded last.
void HOSTCALL GaugeInstall(std::uint32_t InstallArgument) {
  Services().VariableInitialise(&AirspeedVariable);
  Services().VariableInitialise(&TickCountVariable);
  Services().VariableInitialise(&GearLeverVariable);
  Services().ElementListInstall(ElementListHead, InstallArgument);
  Services().MouseListInstall(MouseRectList, &GaugeHeader, MouseListBase(BackdropElement));
  Services().MouseListRegister(MouseRectList, &GaugeHeader);
  LoadSoundBank();
}

void HOSTCALL GaugeInit() {
  Services().ElementListInitialise(ElementListHead);
}

// All three lookups before the element update, so that the trigger element
// sees this cycle's values together with this cycle's gear position.
void HOSTCALL GaugeUpdate() {
  Services().VariableLookup(&AirspeedVariable);
  Services().VariableLookup(&TickCountVariable);
  Services().VariableLookup(&GearLeverVariable);
  Services().ElementListUpdate(ElementListHead);
}

void HOSTCALL GaugeGenerate(std::uint32_t GenerateArgument) {
  Services().ElementListGenerate(ElementListHead, GenerateArgument);
}

void HOSTCALL GaugeDraw() {
  Services().ElementListDraw(ElementListHead);
}

// The host lets go of the gauge before its sounds go: no element update can
// run on a released bank.
void HOSTCALL GaugeKill() {
  Services().MouseListUnregister(MouseRectList, &GaugeHeader);
  Services().ElementListKill(ElementListHead);
  ReleaseSoundBank();
}
