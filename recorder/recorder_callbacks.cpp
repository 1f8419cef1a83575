// The seven callbacks through which the host drives the recorder, in the
// sound gauge's order of host calls: four only hand the host's call back to
// its own element-list service; install and kill also bring the module's
// variables and mouse list in and out and start and end the recording, and
// update refreshes the variables the element update records.
//
// No service result is examined and nothing the host fills is tested: the
// host has set the service slot before the first callback, and sets the
// backdrop's image word during the element install.
#include <cstdint>

#include "recorder/recorder_records.h"
#include "recorder/recording.h"

namespace {

HostPanelServices& Services() {
  return *ImportTable[0].Services;
}

}  // namespace

// The one callback that reaches the elements through the gauge header, as
// the host's query expects of a gauge.
void HOSTCALL RecorderQuery() {
  Services().ElementListQuery(*RecorderGaugeHeader.ElementList);
}

// The variables go to the host before any element or mouse call; the
// recording starts last, so that its time counts from a gauge in place.
void HOSTCALL RecorderInstall(std::uint32_t InstallArgument) {
  Services().VariableInitialise(&RecorderAirspeed);
  Services().VariableInitialise(&RecorderTickCount);
  Services().VariableInitialise(&RecorderGearLever);
  Services().ElementListInstall(RecorderElementListHead, InstallArgument);
  Services().MouseListInstall(RecorderMouseRects, &RecorderGaugeHeader,
                              MouseListBase(RecorderBackdrop));
  Services().MouseListRegister(RecorderMouseRects, &RecorderGaugeHeader);
  StartRecording();
}

void HOSTCALL RecorderInit() {
  Services().ElementListInitialise(RecorderElementListHead);
}

// All three lookups before the element update, so that the trigger element
// records this cycle's values together with this cycle's gear position.
void HOSTCALL RecorderUpdate() {
  Services().VariableLookup(&RecorderAirspeed);
  Services().VariableLookup(&RecorderTickCount);
  Services().VariableLookup(&RecorderGearLever);
  Services().ElementListUpdate(RecorderElementListHead);
}

void HOSTCALL RecorderGenerate(std::uint32_t GenerateArgument) {
  Services().ElementListGenerate(RecorderElementListHead, GenerateArgument);
}

void HOSTCALL RecorderDraw() {
  Services().ElementListDraw(RecorderElementListHead);
}

// The host lets go of the gauge before the file is closed: no element
// update can record into a closed file.
void HOSTCALL RecorderKill() {
  Services().MouseListUnregister(RecorderMouseRects, &RecorderGaugeHeader);
  Services().ElementListKill(RecorderElementListHead);
  StopRecording();
}
