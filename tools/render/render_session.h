// A render taken one update at a time: the gauge is loaded and installed
// when the session starts, each Update feeds it one snapshot, and Finish
// runs the audio out to the end and kills it. A whole render is a session
// fed every snapshot of a flight; a live session is fed snapshots as a
// person makes them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "gear/gear_phase.h"
#include "host/gauge_host.h"
#include "sound/voices.h"
#include "tools/input/scenario.h"
#include "tools/render/render_result.h"

namespace gearwind {

// Receives the mix: interleaved stereo 16-bit frames at 44.1 kHz.
using AudioSink = std::function<void(const std::int16_t* Samples, std::size_t Frames)>;

// Called now and then with the updates done and the updates in all.
using ProgressHook = std::function<void(std::size_t Done, std::size_t Total)>;

// Receives the trace rows of one update in the window, as it is made.
using TraceSink = std::function<void(std::span<const TraceRow> Rows)>;

// What the device knows of a slot's buffer at one moment.
struct SlotState {
  bool Loaded = false;  // the gauge made a buffer for the slot
  bool Playing = false;
  bool Looping = false;
};
using SlotStates = std::array<SlotState, SoundSlotCount>;

// Sees a render update by update, as it happens: Before, just ahead of an
// update (numbered from 1), with its snapshot and the state of every slot's
// buffer at that moment; After, with the trace rows that update made;
// Reinstalled, if given, when the gauge has been killed and installed again
// at Time (FreshModule: its module unloaded and loaded afresh in between).
struct UpdateWatch {
  std::function<void(int Update, const Snapshot& Shot, const SlotStates& Slots)> Before;
  std::function<void(int Update, std::span<const TraceRow> Rows)> After;
  std::function<void(double Time, bool FreshModule)> Reinstalled;
};

// A module the host refuses, or one that the host had to abandon.
class ModuleError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The part of a flight a render delivers, in seconds on the snapshots'
// axis: its audio, trace rows, sound events and picture. The gauge still
// runs from the first update, so that it is in the state the whole flight
// would have put it in.
struct RenderWindow {
  double From = 0.0;
  double To = 0.0;
};

// A column of a picture of the window, in seconds: what lies less than that
// apart is drawn as one.
double PictureColumn(const RenderWindow& Window);

// What the render keeps of the snapshots for the picture.
enum class LaneDetail {
  None,     // nothing: no picture is drawn
  Every,    // every update's
  Columns,  // a bounded selection per column of the picture (see RenderResult)
};

struct RenderOptions {
  AudioSink Audio;        // the window's audio
  ProgressHook Progress;  // a whole render's (RenderFeed)
  TraceSink Trace;        // none: Result.Trace keeps every row of the window
  // None: from the first update on, with no end set ahead (a whole render
  // takes the flight's own).
  std::optional<RenderWindow> Window;
  LaneDetail Lanes = LaneDetail::Every;  // Columns needs a window with an end
  // More modules for the same panel, after the sound gauge in panel order
  // (the recorder, say): the host drives them all, and the trace, the spans
  // and the audio's device calls stay the sound gauge's (a call to the
  // device counts as made by the module whose callback was running). Their
  // faults come in HostFaults named by their files.
  std::vector<std::filesystem::path> Beside;
  // Sees every update, from the first (not only the window's). Whatever it
  // throws ends the render.
  const UpdateWatch* Watch = nullptr;
  // Where a flight read from several files starts a new install (RenderFeed):
  // just before that file's first update the gauge is killed and installed
  // again, its module loaded afresh in between where the join says so.
  std::vector<FlightJoin> Joins;
  // Updates of the flight that ran before this session, in a gauge of its
  // own (the page renders the part after a fresh load of the module in a
  // fresh engine): the session's updates are numbered on from them.
  int UpdatesBefore = 0;
};

class RenderSession {
 public:
  // Loads Module and installs the gauge (loading its sounds from the current
  // directory's "Sound" folder). The time axis starts at Origin, the time
  // of the first snapshot to come. Throws ModuleError. From the window's
  // start the mix is made whether or not Options.Audio is given, so that its
  // levels are known.
  RenderSession(const std::filesystem::path& Module, const RenderOptions& Options, double Origin);
  ~RenderSession();
  RenderSession(const RenderSession&) = delete;
  RenderSession& operator=(const RenderSession&) = delete;

  // Mixes up to Shot's time, then runs one update with its values. Throws
  // ModuleError when the host abandons the gauge, and whatever the watch
  // throws.
  void Update(const Snapshot& Shot);

  // Mixes up to Time (on the snapshots' axis) without an update.
  void AdvanceTo(double Time);

  // Kills the gauge and installs it again, as the simulator does when its
  // sounds change or a panel reloads: the bank is loaded afresh, the
  // gauge's own state stays. WhileKilled, if given, runs between the two,
  // with no bank loaded.
  void Reinstall(const std::function<void()>& WhileKilled = nullptr);

  // Kills the gauge, unloads every module of the panel and loads it again,
  // then installs the gauge: as the simulator does when it starts again, or
  // loads the panel's modules afresh. The gauge starts from its first state.
  // Throws ModuleError when the host refuses a module now.
  void Reload();

  // Mixes up to End, closes what still sounds, kills the gauge and puts
  // the mix's levels in the result.
  void Finish(double End);

  // The spans still sounding, as far as the clock has gone; those closed
  // are in Result().Spans.
  std::vector<SlotSpan> Sounding() const;

  // The frames of audio mixed for the window so far.
  std::uint64_t FramesMixed() const;

  const RenderResult& Result() const { return Out; }
  RenderResult& Result() { return Out; }

 private:
  struct Impl;
  void Install();
  void Restart(bool FreshModule, const std::function<void()>& WhileKilled);
  void CollectFaults();
  void Listen();
  std::string FaultText(const host::Fault& Fault) const;

  RenderResult Out;
  RenderOptions Options;
  RenderWindow Window;
  std::filesystem::path ModulePath;
  double Origin = 0.0;
  host::GaugeHost Host;
  GearSoundStateRecord Phase = InitialGearSoundState;
  std::unique_ptr<Impl> P;
};

}  // namespace gearwind
