// The host-service sequences every gauge of the project shares, and the
// module's import table through which they reach the host.
#include "gauge/gauge_declaration.h"

extern "C" {

// The host writes the address of its service table into the first entry
// before it calls any gauge callback; nothing here tests it.
constinit HostImportEntry ImportTable[2] = {
    {.EntryId = ImportEntryPanelServices, .Services = nullptr},
    {.EntryId = 0, .Services = nullptr},
};

}  // extern "C"

namespace {

HostPanelServices& Services() {
  return *ImportTable[0].Services;
}

}  // namespace

void QueryElements(const GaugeDeclaration& Gauge) {
  Services().ElementListQuery(*Gauge.Header.ElementList);
}

void InstallDeclaration(GaugeDeclaration& Gauge, std::uint32_t InstallArgument) {
  Services().VariableInitialise(&Gauge.Airspeed);
  Services().VariableInitialise(&Gauge.TickCount);
  Services().VariableInitialise(&Gauge.GearLever);
  Services().ElementListInstall(Gauge.ElementListHead, InstallArgument);
  Services().MouseListInstall(Gauge.MouseRects, &Gauge.Header, MouseListBase(Gauge.Backdrop));
  Services().MouseListRegister(Gauge.MouseRects, &Gauge.Header);
}

void InitialiseElements(GaugeDeclaration& Gauge) {
  Services().ElementListInitialise(Gauge.ElementListHead);
}

void UpdateDeclaration(GaugeDeclaration& Gauge) {
  Services().VariableLookup(&Gauge.Airspeed);
  Services().VariableLookup(&Gauge.TickCount);
  Services().VariableLookup(&Gauge.GearLever);
  Services().ElementListUpdate(Gauge.ElementListHead);
}

void GenerateElements(GaugeDeclaration& Gauge, std::uint32_t GenerateArgument) {
  Services().ElementListGenerate(Gauge.ElementListHead, GenerateArgument);
}

void DrawElements(GaugeDeclaration& Gauge) {
  Services().ElementListDraw(Gauge.ElementListHead);
}

void KillDeclaration(GaugeDeclaration& Gauge) {
  Services().MouseListUnregister(Gauge.MouseRects, &Gauge.Header);
  Services().ElementListKill(Gauge.ElementListHead);
}
