// The web build's loader. A WebAssembly instance cannot load a shared
// object, so the module's records are linked into the same instance; the
// host still opens the module by its file name and finds its two exports
// by their names, exactly as it does through the system's loader. A fresh
// instance is what a fresh load of the module is elsewhere.
#include <cstring>
#include <string>

#include "gauge/wind/wind_records.h"
#include "host/host_internal.h"
#include "platform/posix/standin.h"

namespace host::internal {

namespace {

// The one module linked in; any handle other than null will do.
int LinkedModule;

std::string BaseName(const std::string& Path) {
  const std::size_t Slash = Path.find_last_of("/\\");
  return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

}  // namespace

void* OpenLibrary(const std::string& Path, std::string& Error) {
  if (BaseName(Path) != "QUAV_Gear_Wind.gau") {
    Error = "this build holds only the module QUAV_Gear_Wind.gau, linked in";
    return nullptr;
  }
  return &LinkedModule;
}

void* FindExport(void* Library, const char* Name) {
  if (Library != &LinkedModule) return nullptr;
  if (std::strcmp(Name, "Linkage") == 0) return &Linkage;
  if (std::strcmp(Name, "ImportTable") == 0) return ImportTable;
  return nullptr;
}

void CloseLibrary(void*) {}

void* CreateMainWindow() {
  return standin::RegisterWindow("FS98MAIN");
}

void DestroyMainWindow(void* Window) {
  if (Window != nullptr) standin::UnregisterWindow(static_cast<HWND>(Window));
}

}  // namespace host::internal
