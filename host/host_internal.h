// Shared by the host stand-in's own sources; not part of its interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "gauge/host_interface.h"

namespace host {
class GaugeHost;
}

namespace host::internal {

// The table handed to a module has room past the last position a gauge
// uses, so that a module reaching beyond it lands on a trap too.
constexpr int ServiceTableSize = 64;

// A service as the host's log names it, and where it sits in the table.
struct ServiceId {
  const char* Name;
  int Position;
};

// Positions follow from the layout the module reads the table with.
constexpr int PositionOf(std::size_t Offset) {
  return static_cast<int>(Offset / sizeof(void*));
}

namespace service {
inline constexpr ServiceId ElementListQuery{
    "ElementListQuery", PositionOf(offsetof(HostPanelServices, ElementListQuery))};
inline constexpr ServiceId ElementListInstall{
    "ElementListInstall", PositionOf(offsetof(HostPanelServices, ElementListInstall))};
inline constexpr ServiceId ElementListInitialise{
    "ElementListInitialise", PositionOf(offsetof(HostPanelServices, ElementListInitialise))};
inline constexpr ServiceId ElementListUpdate{
    "ElementListUpdate", PositionOf(offsetof(HostPanelServices, ElementListUpdate))};
inline constexpr ServiceId ElementListGenerate{
    "ElementListGenerate", PositionOf(offsetof(HostPanelServices, ElementListGenerate))};
inline constexpr ServiceId ElementListDraw{
    "ElementListDraw", PositionOf(offsetof(HostPanelServices, ElementListDraw))};
inline constexpr ServiceId ElementListKill{
    "ElementListKill", PositionOf(offsetof(HostPanelServices, ElementListKill))};
inline constexpr ServiceId MouseListInstall{
    "MouseListInstall", PositionOf(offsetof(HostPanelServices, MouseListInstall))};
inline constexpr ServiceId MouseListRegister{
    "MouseListRegister", PositionOf(offsetof(HostPanelServices, MouseListRegister))};
inline constexpr ServiceId MouseListUnregister{
    "MouseListUnregister", PositionOf(offsetof(HostPanelServices, MouseListUnregister))};
inline constexpr ServiceId VariableInitialise{
    "VariableInitialise", PositionOf(offsetof(HostPanelServices, VariableInitialise))};
inline constexpr ServiceId VariableLookup{"VariableLookup",
                                          PositionOf(offsetof(HostPanelServices, VariableLookup))};
}  // namespace service

// The one service table of the process: the twelve services at their
// positions and a trap at every other one of its ServiceTableSize entries.
HostPanelServices* ServiceTable();
// The name of the service at a position, or "" for a trap position.
const char* ServiceName(int Position);

// Calls into the module with Host answering its service calls. A trap
// called during the call cuts it short: the call returns false and the
// module's frames are abandoned where they stand. Each overload calls the
// module from the frame that can be jumped back to, so that no frame of
// the host is ever skipped.
bool CallModule(GaugeHost& Host, GaugeCallback Routine);
bool CallModule(GaugeHost& Host, GaugeArgCallback Routine, std::uint32_t Argument);
bool CallModule(GaugeHost& Host, ElementUpdateCallback Routine, HostVariable* Source,
                double& Result);

// The module's file: loading, exports, unloading. On failure Error holds
// the loader's own words.
void* OpenLibrary(const std::string& Path, std::string& Error);
void* FindExport(void* Library, const char* Name);
void CloseLibrary(void* Library);

// The host's main window, which the module looks up by class name.
void* CreateMainWindow();
void DestroyMainWindow(void* Window);

}  // namespace host::internal
