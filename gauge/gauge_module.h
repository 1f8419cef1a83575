// What every gauge module of the project shows the host, whatever the gauge
// does: the two exported records under the host's names, the module routine
// that Linkage names, the host variables the gauges read, the resource id
// of the 1x1 backdrop, and where the mouse list's base lies.
#pragma once

#include <cstdint>

#include "gauge/host_interface.h"

// On Windows the module-definition file names the exports; elsewhere the
// module is built with hidden visibility and only these two are shown.
#if defined(_WIN32)
#define GAUGE_EXPORT
#else
#define GAUGE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
GAUGE_EXPORT extern HostLinkage Linkage;
GAUGE_EXPORT extern HostImportEntry ImportTable[2];
}

constexpr std::int32_t TickCountVariableId = 1;
constexpr std::int32_t AirspeedVariableId = 61;
constexpr std::int32_t GearLeverVariableId = 331;
constexpr std::int32_t GearPositionVariableId = 332;

constexpr std::uint32_t BackdropBitmapId = 4096;

// The module's own start-up and shut-down: there is nothing to do.
inline void HOSTCALL ModuleNoop() {}

// The host keeps its own data at the start of the backdrop's image record;
// the mouse list is handed the address 4 bytes into it. Done on the word
// itself, as the host stored it during the element install.
inline void* MouseListBase(const HostImageElement& Backdrop) {
  return reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(Backdrop.Image) + 4);
}
