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
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "gear/gear_phase.h"
#include "host/gauge_host.h"
#include "sound/voices.h"
#include "tools/render_result.h"

namespace gearwind {

// Receives the mix: interleaved stereo 16-bit frames at 44.1 kHz.
using AudioSink = std::function<void(const std::int16_t* Samples, std::size_t Frames)>;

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

class RenderSession {
 public:
  // Loads Module and installs the gauge (loading its sounds from the current
  // directory's "Sound" folder). The time axis starts at Origin, the time
  // of the first snapshot to come. Throws ModuleError. The mix is made
  // whether or not Audio is given, so that its levels are known.
  //
  // Beside holds more modules for the same panel, after the sound gauge in
  // panel order (the recorder, say): the host drives them all, and the
  // trace and the spans stay the sound gauge's (a call to the device counts
  // as made by the module whose callback was running). Their faults come
  // in HostFaults named by their files.
  RenderSession(const std::filesystem::path& Module, const AudioSink& Audio, double Origin,
                const std::vector<std::filesystem::path>& Beside = {});
  ~RenderSession();
  RenderSession(const RenderSession&) = delete;
  RenderSession& operator=(const RenderSession&) = delete;

  // Mixes up to Shot's time, then runs one update with its values, shown
  // to Watch if one is given. Throws ModuleError when the host abandons the
  // gauge, and whatever Watch throws.
  void Update(const Snapshot& Shot, const UpdateWatch* Watch = nullptr);

  // Mixes up to Time (on the snapshots' axis) without an update.
  void AdvanceTo(double Time);

  // Kills the gauge and installs it again, as the simulator does when its
  // sounds change: the bank is loaded afresh, the gauge's own state stays.
  void Reinstall();

  // Mixes up to End, closes what still sounds, kills the gauge and puts
  // the mix's levels in the result.
  void Finish(double End);

  const RenderResult& Result() const { return Out; }
  RenderResult& Result() { return Out; }

 private:
  struct Impl;
  void Install();
  void CollectFaults();
  std::string FaultText(const host::Fault& Fault) const;

  RenderResult Out;
  std::filesystem::path ModulePath;
  bool Shared = false;  // other modules on the panel
  double Origin = 0.0;
  host::GaugeHost Host;
  GearSoundStateRecord Phase = InitialGearSoundState;
  std::unique_ptr<Impl> P;
};

}  // namespace gearwind
