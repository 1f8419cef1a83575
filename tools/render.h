// Runs a flight through the real gauge module in the host stand-in, with
// the software sound device mixing in simulated time, and collects what the
// pilot would hear and what the gauge did.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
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

// The part of a flight a render delivers, in seconds on the snapshots'
// axis: its audio, trace rows, sound events and picture. The gauge still
// runs from the first update, so that it is in the state the whole flight
// would have put it in.
struct RenderWindow {
  double From = 0.0;
  double To = 0.0;
};

// From and To, either left out for the flight's own start and end; throws
// std::invalid_argument saying what is wrong (a window outside the flight,
// or To not after From).
RenderWindow WindowOf(const FlightSpan& Span, std::optional<double> From = std::nullopt,
                      std::optional<double> To = std::nullopt);

// The frames of audio a render of Run delivers, from its first update to
// its end at the device's output rate; for a window, from its start to its
// end. Known before the render, so that a WAV header can go out ahead of
// the samples.
std::uint64_t AudioFrames(const Flight& Run);
std::uint64_t AudioFrames(const FlightSpan& Span, const RenderWindow& Window);

// Hands over the next snapshot; false after the last.
using SnapshotFeed = std::function<bool(Snapshot& Shot)>;

// Receives the trace rows of one update in the window, as it is made.
using TraceSink = std::function<void(std::span<const TraceRow> Rows)>;

// What the render keeps of the snapshots for the picture.
enum class LaneDetail {
  None,     // nothing: no picture is drawn
  Every,    // every update's
  Columns,  // a bounded selection per column of the picture (see RenderResult)
};

struct RenderOptions {
  AudioSink Audio;  // the window's audio, AudioFrames(Span, Window) frames
  ProgressHook Progress;
  TraceSink Trace;  // none: Result.Trace keeps every row of the window
  std::optional<RenderWindow> Window;
  LaneDetail Lanes = LaneDetail::Every;
  // More modules for the same panel, after the sound gauge in panel order
  // (the recorder, say): the host drives them all, and the trace, the spans
  // and the audio's device calls stay the sound gauge's (a call to the
  // device counts as made by the module whose callback was running). Their
  // faults come in HostFaults named by their files.
  std::vector<std::filesystem::path> Beside;
  // Sees every update, from the first (not only the window's). Whatever it
  // throws ends the render.
  const UpdateWatch* Watch = nullptr;
};

// Loads Module, installs the gauge (loading its sounds from the current
// directory's "Sound" folder), runs one update per snapshot and kills it.
// Audio, if a sink is given, covers the time from the first update to
// FlightEnd(Run), AudioFrames(Run) frames in all. Throws ModuleError, and
// whatever Watch throws. Beside: as in RenderOptions.
RenderResult RenderFlight(const Flight& Run, const std::filesystem::path& Module,
                          const AudioSink& Audio, const ProgressHook& Progress = nullptr,
                          const std::vector<std::filesystem::path>& Beside = {},
                          const UpdateWatch* Watch = nullptr);

// The same for a flight of Span.Updates snapshots that Feed hands over one
// at a time, keeping in memory only what the options ask for: its memory
// does not grow with the flight's length. Updates stop at the window's end.
RenderResult RenderFeed(const FlightSpan& Span, const SnapshotFeed& Feed,
                        const std::filesystem::path& Module, const RenderOptions& Options);

}  // namespace gearwind
