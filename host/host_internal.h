// Shared by the host stand-in's own sources; not part of its interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
// the host is ever skipped; inside a job guarded as one
// (RunAsOneGuardedJob) the job's point is jumped back to instead.
bool CallModule(GaugeHost& Host, GaugeCallback Routine);
bool CallModule(GaugeHost& Host, GaugeArgCallback Routine, std::uint32_t Argument);
bool CallModule(GaugeHost& Host, ElementUpdateCallback Routine, HostVariable* Source,
                double& Result);

// The module's file: loading, exports, unloading. On failure Error holds
// the loader's own words.
void* OpenLibrary(const std::string& Path, std::string& Error);
void* FindExport(void* Library, const char* Name);
void CloseLibrary(void* Library);

// Where the system put a loaded module: the address ranges of its image,
// each marked as code or as data that may be written, against which every
// address the module's records give is checked before the host reads (or
// writes, or calls) through it.
struct ImageRange {
  std::uintptr_t Begin = 0;
  std::uintptr_t End = 0;  // one past the last byte
  bool Code = false;
  bool Writable = false;
};
struct ModuleImage {
  std::vector<ImageRange> Ranges;

  // Whether the Bytes bytes from Address all lie in one range (of writable
  // data, for HoldsWritable).
  bool Holds(const void* Address, std::size_t Bytes) const;
  bool HoldsWritable(const void* Address, std::size_t Bytes) const;
  // Whether Address lies in a range of code.
  bool HoldsCode(const void* Address) const;
  // Whether a string, its terminating 0 with it, lies in one range from
  // Address.
  bool HoldsString(const char* Address) const;
};
// No ranges when the system does not tell where it mapped the module.
ModuleImage ImageOf(void* Library);
// How many bytes the module declares its export at Address to take:
// natively the symbol's size in its dynamic symbol table. Where exports
// carry no size (Windows), what is left of the image range that holds it.
// Nothing when it cannot be told.
std::optional<std::size_t> ExportSize(void* Library, const void* Address, const ModuleImage& Image);
// Whether the module imports Symbol by name, as the tables of its mapped
// image name it (natively its dynamic string table, on Windows its import
// directory); nothing when those tables cannot be read.
std::optional<bool> ImportsByName(void* Library, const ModuleImage& Image, const char* Symbol);

// The host's main window, which the module looks up by class name.
void* CreateMainWindow();
void DestroyMainWindow(void* Window);

}  // namespace host::internal
