// The web build's loader. A WebAssembly instance cannot load a shared
// object, so the module's records are linked into the same instance; the
// host still opens the module by its file name and finds its two exports
// by their names, exactly as it does through the system's loader. A fresh
// instance is what a fresh load of the module is elsewhere.
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "gauge/wind/wind_records.h"
#include "host/host_internal.h"
#include "host/module_file.h"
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
  if (Error = ModuleFileProblem(Path); !Error.empty()) return nullptr;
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

// The module is linked into the program: its records and routines are the
// program's own, placed by the same link, so the whole of the program's
// memory and every function is its image.
ModuleImage ImageOf(void* Library) {
  ModuleImage Image;
  if (Library == &LinkedModule)
    Image.Ranges.push_back({1, std::numeric_limits<std::uintptr_t>::max(), true, true});
  return Image;
}

std::optional<std::size_t> ExportSize(void* Library, const void* Address, const ModuleImage&) {
  if (Library != &LinkedModule) return std::nullopt;
  if (Address == &Linkage) return sizeof Linkage;
  if (Address == ImportTable) return sizeof ImportTable;
  return std::nullopt;
}

void* CreateMainWindow() {
  return standin::RegisterWindow("FS98MAIN");
}

void DestroyMainWindow(void* Window) {
  if (Window != nullptr) standin::UnregisterWindow(static_cast<HWND>(Window));
}

}  // namespace host::internal
