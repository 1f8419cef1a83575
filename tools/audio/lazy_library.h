// Libraries the tool opens the first time it calls into them, not when it
// starts. A program's start is spent mapping its shared libraries and
// binding their symbols: gearwind linked with cairo (and the twenty
// libraries cairo brings), libsndfile (and its codecs), libsoxr and
// libebur128 took 10 ms to start where sox takes 3.7, though most commands
// need none of them (a render without a picture or FLAC needs none at all).
//
// Each library has a file of its own (lazy_sndfile.cpp, ...) that defines
// the library's functions under their own names, as the library's header
// declares them, each calling the real one found in the library opened on
// first use; callers include the library's header and call it as ever, and
// nothing links the library itself. A function missing from that file is
// an undefined reference when the tool links: add it there.
#pragma once

#include <cstdint>

namespace gearwind {

struct LazyLibrary {
  const char* Soname;   // "libcairo.so.2", as the build found it
  const char* Purpose;  // what the tool needs it for, for the message
};

// The function Name of Library, which is opened if it is not yet. Throws
// std::runtime_error naming the library and what it is needed for when it
// cannot be opened, or lacks Name.
void* LazySymbol(const LazyLibrary& Library, const char* Name);

// The same, but only if the process has the library already (none, then):
// for the calls that give back what a library holds, which have nothing to
// do when it was never opened.
void* LoadedSymbol(const LazyLibrary& Library, const char* Name);

template <typename Function>
Function LazyFunction(const LazyLibrary& Library, const char* Name) {
  return reinterpret_cast<Function>(reinterpret_cast<std::uintptr_t>(LazySymbol(Library, Name)));
}

template <typename Function>
Function LoadedFunction(const LazyLibrary& Library, const char* Name) {
  return reinterpret_cast<Function>(reinterpret_cast<std::uintptr_t>(LoadedSymbol(Library, Name)));
}

}  // namespace gearwind

// Defines the library function Name, with its header's Return type,
// parameter list Params and the matching argument list Args, as a call to
// the real one.
#define QUAV_LAZY(Library, Return, Name, Params, Args)                                    \
  extern "C" Return Name Params {                                                         \
    static const auto Real = ::gearwind::LazyFunction<decltype(&::Name)>(Library, #Name); \
    return Real Args;                                                                     \
  }
