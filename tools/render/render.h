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

#include "tools/input/scenario.h"
#include "tools/render/render_result.h"
#include "tools/render/render_session.h"

namespace gearwind {

// The module's file name, as the simulator knows it.
constexpr const char* ModuleFileName = "QUAV_Gear_Wind.gau";

// The module that lies next to the running gearwind executable.
std::filesystem::path DefaultModulePath();

// The end of Run's audio: the flight's end, or its last update if that
// comes later.
double FlightEnd(const Flight& Run);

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

// RenderFeed taken a stretch of audio at a time, for a caller that must
// hand each stretch on before the next is made (a page writing to a disk
// slower than the mixer). The output is RenderFeed's, sample for sample:
// a stretch that ends between two updates only mixes up to its end first.
class SteppedRender {
 public:
  // Loads the module and installs the gauge, as RenderFeed does.
  SteppedRender(const FlightSpan& Span, SnapshotFeed Feed, const std::filesystem::path& Module,
                const RenderOptions& Options);
  ~SteppedRender();
  SteppedRender(const SteppedRender&) = delete;
  SteppedRender& operator=(const SteppedRender&) = delete;

  // Runs on until about Frames more frames of the window's audio are mixed
  // (an update's own mix may go past), or to the end. False once the
  // render is finished.
  bool Step(std::uint64_t Frames);

  // After the last step.
  RenderResult& Result();

 private:
  struct Impl;
  std::unique_ptr<Impl> P;
};

}  // namespace gearwind
