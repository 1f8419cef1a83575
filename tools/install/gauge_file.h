// What a file handed to the install as a gauge is: only the Windows build
// (a 32-bit Windows DLL) goes into the simulator's Gauges folder; the
// Linux build, made for the stand-in platform, is the one most often handed
// over by mistake. Plain C++ over bytes, for the studio page as well.
#pragma once

#include <string>
#include <string_view>

namespace gearwind {

// How the Windows build is made, for every message that asks for it.
constexpr std::string_view WindowsBuildCommand =
    "cmake --preset win32 && cmake --build --preset win32";

// "" when Bytes are a 32-bit Windows DLL; else what the file is and what
// to give instead.
std::string GaugeFileProblem(std::string_view Bytes);

}  // namespace gearwind
