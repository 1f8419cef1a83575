// The gauge as its rules describe it, for the soak to hold the module to:
// the gear phase, the speed-band rules, the three voice operations with
// their shared status word, and the loading and release of the bank. It is
// written apart from the module and shares none of its code, so that a rule
// the module gets wrong shows as a difference between the device calls this
// predicts and the ones the device saw.
//
// The model keeps its own view of the device:
// - which slot holds which buffer, from the files it is told the folder
//   holds and the failures it is told were injected (nothing is read back
//   from the device; the soak compares afterwards);
// - how long a buffer plays: a one-shot stops once its buffer's length has
//   played at the device clock of the moment, counted in whole source
//   frames with a trailing partial frame taking one frame's time; a loop
//   plays until it is stopped;
// - the status word the voice operations share, which a failed status
//   query leaves as it was.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/posix/standin.h"
#include "tests/support/gauge_folder.h"

namespace gauge_model {

using standin::DeviceOp;

constexpr int SlotCount = gauge_folder::SlotCount;
constexpr int BandCount = 5;

constexpr int LoopSlot(int Band) {
  return 3 * (Band - 1) + 1;
}
constexpr int UpCueSlot(int Band) {
  return 3 * (Band - 1) + 2;
}
constexpr int DownCueSlot(int Band) {
  return 3 * (Band - 1) + 3;
}

// One device call as the trace shows it. Buffer is the buffer's serial, 0
// for the device's own calls; Value is the status written, the position,
// the play flags, or the new buffer's serial, as the trace has it.
struct Call {
  std::uint32_t Buffer = 0;
  DeviceOp Op = DeviceOp::GetStatus;
  std::uint32_t Value = 0;
  bool Failed = false;
  friend bool operator==(const Call&, const Call&) = default;
};
using Calls = std::vector<Call>;

inline Calls FromTrace(const std::vector<standin::DeviceCall>& Trace) {
  Calls Out;
  for (const standin::DeviceCall& C : Trace)
    Out.push_back({C.Buffer, C.Op, C.Value, C.Result != DS_OK});
  return Out;
}

// The failures injected into the stand-in, counted down use by use as the
// stand-in does: a plan fails the (Skip+1)-th use of its call from the
// moment it is made, and Count uses in all (0: every use from then on).
// The model counts every use it predicts, so a plan that one install left
// over reaches into the next exactly as it does on the device.
class Failures {
 public:
  void Inject(standin::Call Which, unsigned Skip, unsigned Count) {
    standin::InjectFailure(Which, Skip, Count);
    Plans[Index(Which)] = Plan{true, Skip, Count};
  }
  void Clear() {
    standin::ClearFailures();
    Plans.fill(Plan{});
  }
  bool Armed(standin::Call Which) const { return Plans[Index(Which)].Armed; }

  // One use of the call: does it fail?
  bool Due(standin::Call Which) {
    Plan& P = Plans[Index(Which)];
    if (!P.Armed) return false;
    if (P.Skip > 0) {
      --P.Skip;
      return false;
    }
    if (P.Count == 0) return true;
    if (--P.Count == 0) P.Armed = false;
    return true;
  }

 private:
  struct Plan {
    bool Armed = false;
    unsigned Skip = 0;
    unsigned Count = 0;
  };
  static std::size_t Index(standin::Call Which) { return static_cast<std::size_t>(Which); }
  std::array<Plan, static_cast<std::size_t>(standin::Call::GetStatus) + 1> Plans{};
};

// What the model knows of the file in one slot: how far its load gets, and
// the format its buffer is made with.
struct SoundFile {
  bool Opens = true;           // a regular file the file layer can open
  bool HasFormatBlock = true;  // a RIFF WAVE whose format chunk the reader takes in
  bool Loads = true;           // PCM with a data chunk: the bank asks for a buffer
  bool DeviceTakes = true;     // a format the device plays
  std::uint32_t Rate = 22050;
  std::uint32_t AvgBytesPerSec = 44100;
  std::uint16_t BlockAlign = 2;
};
using Folder = std::array<SoundFile, SlotCount + 1>;  // [1] to [15]

enum Phase : int {
  Unclassified = -1,
  Retracted,
  ExtendCommanded,
  Extending,
  Extended,
  RetractCommanded,
  Retracting,
};
enum Stage : int { Idle, DownCuePlayed, LoopRunning };

struct GearState {
  int GearPhase = Unclassified;
  double PhaseStamp = 0.0;
  int SequenceStage = Idle;
  int LoopBand = 0;
};

struct Voice {
  std::uint32_t Serial = 0;  // 0: the slot is empty
  std::uint32_t Bytes = 0;
  std::uint32_t Rate = 0;
  std::uint64_t PassFrames = 0;  // source frames one pass from the first byte lasts
  bool Playing = false;
  bool Looping = false;
  bool Played = false;          // since the buffer was made
  bool Locked = false;          // its unlock failed, which nothing notices
  std::uint64_t StartedAt = 0;  // device clock of the last Play
};

// The device clock at which a one-shot's pass from its first byte is over:
// the first output frame by which the whole pass has been read.
inline std::uint64_t EndOf(const Voice& V) {
  return V.StartedAt + (V.PassFrames * standin::OutputRate + V.Rate - 1) / V.Rate;
}

// Buffer status bits and the flag that makes a buffer loop.
constexpr std::uint32_t StatusPlaying = 1;
constexpr std::uint32_t StatusLooping = 4;
constexpr std::uint32_t PlayLooping = 1;

class Gauge {
 public:
  // FirstSerial: the serial the device hands the next buffer it makes.
  explicit Gauge(std::uint32_t FirstSerial) : NextSerial(FirstSerial) {}

  Failures Injected;
  GearState Gear;
  std::uint32_t VoiceStatus = 0;
  bool DeviceHeld = false;
  std::array<Voice, SlotCount + 1> Voices{};  // [1] to [15]

  // What the soak reached, for its closing checks.
  std::uint64_t StuckLoopStops = 0;  // loops the cleared-band rule stopped
  std::uint64_t FailedQueries = 0;
  std::uint64_t StaleQueries = 0;  // failed, with a word that is not the buffer's status
  std::uint64_t EndQueries = 0;    // of a one-shot at the last frame of its pass, or the next

  // The nearest end of a one-shot still playing after Clock; 0 if none.
  std::uint64_t NextOneShotEnd(std::uint64_t Clock) const {
    std::uint64_t Nearest = 0;
    for (const Voice& V : Voices)
      if (V.Playing && !V.Looping && EndOf(V) > Clock && (Nearest == 0 || EndOf(V) < Nearest))
        Nearest = EndOf(V);
    return Nearest;
  }

  // Install: whatever the bank still holds goes first (every buffer, then
  // the device); then the device is opened and the fifteen slots loaded in
  // order. Without a device no file is opened and every slot stays empty.
  Calls Install(const Folder& Files) {
    Out.clear();
    ReleaseAll();
    const bool NoDevice = Injected.Due(standin::Call::DirectSoundCreate);
    Out.push_back({0, DeviceOp::CreateDevice, 0, NoDevice});
    DeviceHeld = !NoDevice;
    if (DeviceHeld)
      Out.push_back(
          {0, DeviceOp::SetCooperativeLevel, 0, Injected.Due(standin::Call::SetCooperativeLevel)});
    for (int Slot = 1; Slot <= SlotCount; ++Slot) Load(Slot, Files[Slot]);
    return Out;
  }

  // Kill: every buffer, then the device.
  Calls Kill() {
    Out.clear();
    ReleaseAll();
    return Out;
  }

  // One update at the given device clock: the phase rules, the stop of a
  // loop whose band they just cleared, then one airspeed branch.
  Calls Update(double Position, double Lever, double Tick, double Airspeed, std::uint64_t Clock) {
    Out.clear();
    Now = Clock;
    const int BandBefore = Gear.LoopBand;
    UpdatePhase(Position, Lever, Tick);
    if (NamesBand(BandBefore) && Gear.LoopBand == 0 && Gear.SequenceStage == LoopRunning)
      StuckLoopStops += StopLoop(LoopSlot(BandBefore)) ? 1 : 0;
    const int Band = BandOf(Airspeed);
    if (Band != 0)
      RunBand(Band, Tick);
    else if (NamesBand(Gear.LoopBand))
      StopLoop(LoopSlot(Gear.LoopBand));
    return Out;
  }

  int HeldSlots() const {
    int Held = 0;
    for (int Slot = 1; Slot <= SlotCount; ++Slot) Held += Voices[Slot].Serial != 0;
    return Held;
  }

  // The slot a buffer was made for, 0 if the model never made it.
  int SlotOfSerial(std::uint32_t Serial) const {
    const auto Found = SlotBySerial.find(Serial);
    return Found == SlotBySerial.end() ? 0 : Found->second;
  }

  std::string Describe() const {
    std::ostringstream S;
    S.precision(17);
    S << "phase " << Gear.GearPhase << ", stamp " << Gear.PhaseStamp << ", stage "
      << Gear.SequenceStage << ", loop band " << Gear.LoopBand << ", status word " << VoiceStatus;
    for (int Slot = 1; Slot <= SlotCount; ++Slot) {
      const Voice& V = Voices[Slot];
      if (V.Playing && V.Looping) S << ", slot " << Slot << " looping";
      if (V.Playing && !V.Looping)
        S << ", slot " << Slot << " once from clock " << V.StartedAt << " to " << EndOf(V);
    }
    return S.str();
  }

 private:
  static bool NamesBand(int Band) { return Band >= 1 && Band <= BandCount; }

  // Lower bounds inclusive; below the slowest band (and NaN) no band.
  static int BandOf(double Airspeed) {
    constexpr double Floors[BandCount] = {180.0, 160.0, 140.0, 120.0, 100.0};
    for (int Band = 1; Band <= BandCount; ++Band)
      if (Airspeed >= Floors[Band - 1]) return Band;
    return 0;
  }

  // The phase rules in their order; every rule that holds is applied, a
  // later one over an earlier one.
  void UpdatePhase(double Position, double Lever, double Tick) {
    const int Entry = Gear.GearPhase;
    if (Entry == Unclassified && Position == 0.0) Classify(Retracted, true);
    if (Entry == Unclassified && Position == 16383.0) Classify(Extended, true);
    if (Position == 0.0 && Lever == 0.0) Classify(Retracted, true);
    if (Position <= 1000.0 && Lever == 16383.0) {
      Gear.PhaseStamp = Tick;
      Classify(ExtendCommanded, false);
    }
    if (Position > 1000.0 && Position < 16383.0 && Lever == 16383.0) Classify(Extending, false);
    if (Position == 16383.0 && Lever == 16383.0) Classify(Extended, false);
    if (Position >= 12000.0 && Lever == 0.0) {
      Gear.PhaseStamp = Tick;
      Classify(RetractCommanded, false);
    }
    if (Position > 0.0 && Position < 12000.0 && Lever == 0.0) Classify(Retracting, false);
  }
  void Classify(int To, bool ClearsBand) {
    Gear.GearPhase = To;
    if (ClearsBand) Gear.LoopBand = 0;
  }

  void RunBand(int Band, double Tick) {
    const double CueFrom = Gear.PhaseStamp + 40.0;
    const double LoopFrom = Gear.PhaseStamp + 49.0;
    switch (Gear.GearPhase) {
      case Extending:
        if (CueFrom <= Tick && Tick < LoopFrom && Gear.SequenceStage == Idle) {
          Start(DownCueSlot(Band), 0);
          Gear.SequenceStage = DownCuePlayed;
        }
        if (Tick >= LoopFrom && Gear.LoopBand != Band) SwitchLoop(Band);
        break;
      case Extended:
      case RetractCommanded:
        if (Gear.LoopBand != Band) SwitchLoop(Band);
        break;
      case Retracting:
        if (Tick >= LoopFrom && Gear.SequenceStage == LoopRunning) {
          if (NamesBand(Gear.LoopBand)) StopLoop(LoopSlot(Gear.LoopBand));
          Start(UpCueSlot(Band), 0);
          Gear.SequenceStage = Idle;
        }
        break;
      default:
        break;
    }
  }

  void SwitchLoop(int Band) {
    if (NamesBand(Gear.LoopBand)) StopLoop(LoopSlot(Gear.LoopBand));
    Start(LoopSlot(Band), PlayLooping);
    Gear.LoopBand = Band;
    Gear.SequenceStage = LoopRunning;
  }

  // The buffer's status now; a one-shot whose pass is over has stopped.
  std::uint32_t StatusOf(Voice& V) {
    if (V.Playing && !V.Looping &&
        (Now - V.StartedAt) * V.Rate / standin::OutputRate >= V.PassFrames)
      V.Playing = false;
    return (V.Playing ? StatusPlaying : 0u) | (V.Playing && V.Looping ? StatusLooping : 0u);
  }

  void Query(Voice& V) {
    if (V.Played && !V.Looping && Now + 1 >= EndOf(V) && Now <= EndOf(V)) ++EndQueries;
    const std::uint32_t Status = StatusOf(V);
    const bool Fails = Injected.Due(standin::Call::GetStatus);
    if (Fails) {
      ++FailedQueries;
      StaleQueries += VoiceStatus != Status ? 1 : 0;
    } else {
      VoiceStatus = Status;
    }
    Out.push_back({V.Serial, DeviceOp::GetStatus, Fails ? 0u : Status, Fails});
  }

  // Play once (flags 0) or in a loop, from the first byte, unless the word
  // says the buffer plays.
  void Start(int Slot, std::uint32_t Flags) {
    Voice& V = Voices[Slot];
    if (V.Serial == 0) return;
    Query(V);
    if ((VoiceStatus & StatusPlaying) != 0) return;
    Out.push_back({V.Serial, DeviceOp::SetCurrentPosition, 0, false});
    Out.push_back({V.Serial, DeviceOp::Play, Flags, false});
    V.Playing = true;
    V.Played = true;
    V.Looping = (Flags & PlayLooping) != 0;
    V.StartedAt = Now;
  }

  // Stop and rewind, if the word says the buffer loops. True if it stopped.
  bool StopLoop(int Slot) {
    Voice& V = Voices[Slot];
    if (V.Serial == 0) return false;
    Query(V);
    if ((VoiceStatus & StatusLooping) == 0) return false;
    Out.push_back({V.Serial, DeviceOp::Stop, 0, false});
    Out.push_back({V.Serial, DeviceOp::SetCurrentPosition, 0, false});
    V.Playing = false;
    V.Looping = false;
    return true;
  }

  void ReleaseAll() {
    for (int Slot = 1; Slot <= SlotCount; ++Slot) {
      if (Voices[Slot].Serial != 0) Out.push_back({Voices[Slot].Serial, DeviceOp::ReleaseBuffer});
      Voices[Slot] = Voice{};
    }
    if (DeviceHeld) Out.push_back({0, DeviceOp::ReleaseDevice});
    DeviceHeld = false;
  }

  // A slot's load: any step that fails leaves the slot empty and gives back
  // what the slot had taken.
  void Load(int Slot, const SoundFile& F) {
    Voices[Slot] = Voice{};
    if (!DeviceHeld) return;
    if (Injected.Due(standin::Call::MmioOpen) || !F.Opens) return;
    if (!F.HasFormatBlock || Injected.Due(standin::Call::GlobalAlloc)) return;
    if (!F.Loads) return;
    // Tenths of a second of the file's byte rate, in wrapping 32-bit arithmetic.
    const std::uint32_t Bytes = F.AvgBytesPerSec * gauge_folder::LengthTenths(Slot) / 10u;
    const bool Refused = Injected.Due(standin::Call::CreateSoundBuffer) || !F.DeviceTakes ||
                         Bytes < DSBSIZE_MIN || Bytes > DSBSIZE_MAX;
    Out.push_back({0, DeviceOp::CreateSoundBuffer, Refused ? 0u : NextSerial, Refused});
    if (Refused) return;
    const std::uint32_t Serial = NextSerial++;
    SlotBySerial[Serial] = Slot;
    const bool LockRefused = Injected.Due(standin::Call::Lock);
    const bool LockEmpty = Injected.Due(standin::Call::LockEmptyRegion);
    Out.push_back({Serial, DeviceOp::Lock, 0, LockRefused});
    const bool StaysLocked = !LockRefused && Injected.Due(standin::Call::Unlock);
    if (!LockRefused) Out.push_back({Serial, DeviceOp::Unlock, 0, StaysLocked});
    if (LockRefused || LockEmpty) {
      Out.push_back({Serial, DeviceOp::ReleaseBuffer});
      return;
    }
    Voice& V = Voices[Slot];
    V.Serial = Serial;
    V.Bytes = Bytes;
    V.Rate = F.Rate;
    V.PassFrames = (Bytes + F.BlockAlign - 1) / F.BlockAlign;
    V.Locked = StaysLocked;
  }

  Calls Out;
  std::uint64_t Now = 0;
  std::uint32_t NextSerial;
  std::map<std::uint32_t, int> SlotBySerial;
};

}  // namespace gauge_model
