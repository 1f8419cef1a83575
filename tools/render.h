// Runs a flight through the real gauge module in the host stand-in, with
// the software sound device mixing in simulated time, and collects what the
// pilot would hear and what the gauge did.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "tools/render_result.h"
#include "tools/render_session.h"
#include "tools/scenario.h"

namespace gearwind {

// The module's file name, as the simulator knows it.
constexpr const char* ModuleFileName = "QUAV_Gear_Wind.gau";

// The module that lies next to the running gearwind executable.
std::filesystem::path DefaultModulePath();

// Called now and then with the updates done and the updates in all.
using ProgressHook = std::function<void(std::size_t Done, std::size_t Total)>;

// The end of Run's audio: the flight's end, or its last update if that
// comes later.
double FlightEnd(const Flight& Run);

// The frames of audio a render of Run delivers, from its first update to
// its end at the device's output rate. Known before the render, so that a
// WAV header can go out ahead of the samples.
std::uint64_t AudioFrames(const Flight& Run);

// Loads Module, installs the gauge (loading its sounds from the current
// directory's "Sound" folder), runs one update per snapshot and kills it.
// Audio, if a sink is given, covers the time from the first update to
// FlightEnd(Run), AudioFrames(Run) frames in all. Throws ModuleError, and
// whatever Watch throws.
//
// Beside holds more modules for the same panel, after the sound gauge in
// panel order (the recorder, say): the host drives them all, and the
// trace, the spans and the audio's device calls stay the sound gauge's
// (a call to the device counts as made by the module whose callback was
// running). Their faults come in HostFaults named by their files.
RenderResult RenderFlight(const Flight& Run, const std::filesystem::path& Module,
                          const AudioSink& Audio, const ProgressHook& Progress = nullptr,
                          const std::vector<std::filesystem::path>& Beside = {},
                          const UpdateWatch* Watch = nullptr);

}  // namespace gearwind
