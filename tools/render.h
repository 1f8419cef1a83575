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
#include "tools/scenario.h"

namespace gearwind {

// The module's file name, as the simulator knows it.
constexpr const char* ModuleFileName = "QUAV_Gear_Wind.gau";

// The module that lies next to the running gearwind executable.
std::filesystem::path DefaultModulePath();

// Receives the mix: interleaved stereo 16-bit frames at 44.1 kHz.
using AudioSink = std::function<void(const std::int16_t* Samples, std::size_t Frames)>;

// Called now and then with the updates done and the updates in all.
using ProgressHook = std::function<void(std::size_t Done, std::size_t Total)>;

// What the device knows of a slot's buffer at one moment.
struct SlotState {
  bool Loaded = false;  // the gauge made a buffer for the slot
  bool Playing = false;
  bool Looping = false;
};
using SlotStates = std::array<SlotState, SoundSlotCount>;

// Sees a render update by update, as it happens: Before, just ahead of an
// update (numbered from 1), with its snapshot and the state of every slot's
// buffer at that moment; After, with the trace rows that update made.
struct UpdateWatch {
  std::function<void(int Update, const Snapshot& Shot, const SlotStates& Slots)> Before;
  std::function<void(int Update, std::span<const TraceRow> Rows)> After;
};

// A module the host refuses, or one that the host had to abandon.
class ModuleError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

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
