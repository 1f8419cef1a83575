/*
 * Turns a library description and a function name into an address through dlopen and dlsym; the
 * two entry points share the lookup and differ in whether they may load the library.
 */
#include "tools/audio/lazy_library.h"

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace gearwind {

namespace {

void* Open(const LazyLibrary& Library, int Mode) {
  // Each successful call adds a reference that nothing here drops, so the addresses handed out
  // stay valid.
  return dlopen(Library.Soname, Mode | RTLD_LOCAL);
}

void* Find(void* Handle, const LazyLibrary& Library, const char* Name) {
  void* Symbol = dlsym(Handle, Name);
  if (Symbol == nullptr)
    throw std::runtime_error(std::string(Library.Soname) + " has no " + Name +
                             ", which gearwind needs " + Library.Purpose +
                             "; install the version gearwind was built with");
  return Symbol;
}

}  // namespace

void* LazySymbol(const LazyLibrary& Library, const char* Name) {
  void* Handle = Open(Library, RTLD_NOW);
  if (Handle == nullptr) {
    // dlerror clears its message when read, so it is read once and kept.
    const char* Why = dlerror();
    throw std::runtime_error("gearwind needs " + std::string(Library.Soname) + " " +
                             Library.Purpose + ", and it cannot be loaded (" +
                             (Why ? Why : "not found") + "); install it");
  }
  return Find(Handle, Library, Name);
}

void* LoadedSymbol(const LazyLibrary& Library, const char* Name) {
  // RTLD_NOLOAD makes dlopen give null for a library not yet in the process; one that is loaded
  // but lacks Name still throws.
  void* Handle = Open(Library, RTLD_NOW | RTLD_NOLOAD);
  return Handle == nullptr ? nullptr : Find(Handle, Library, Name);
}

}  // namespace gearwind
