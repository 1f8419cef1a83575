// A render drives the host exactly as the simulator would: install, then one
// update per snapshot, then kill. Between updates the host's clock moves to
// the next snapshot's time, which mixes the sound device for that span; the
// device calls of each update are taken from the device trace right after
// it, so every call is pinned to the update that made it.
#include "tools/render.h"

#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>

#include "gear/gear_phase.h"
#include "host/gauge_host.h"
#include "platform/posix/standin.h"
#include "sound/voices.h"
#include "tools/text_input.h"

namespace gearwind {

namespace {

std::string NormalisedName(const std::string& Name) {
  std::string Out;
  for (char C : Name)
    Out += C == '\\' ? '/' : static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  return Out;
}

bool IsVoiceCall(standin::DeviceOp Op) {
  return Op == standin::DeviceOp::GetStatus || Op == standin::DeviceOp::SetCurrentPosition ||
         Op == standin::DeviceOp::Play || Op == standin::DeviceOp::Stop;
}

// What the render knows of each device buffer: its slot, and how long a
// play of it lasts.
struct BufferFacts {
  int Slot = 0;
  std::uint32_t Bytes = 0;
  std::uint32_t BytesPerSecond = 0;
};

class SpanTracker {
 public:
  explicit SpanTracker(RenderResult& Out) : Result(Out) {}

  void Rewound(std::uint32_t Serial, std::uint32_t Position) { Cursor[Serial] = Position; }

  void Played(std::uint32_t Serial, const BufferFacts& Facts, double Time, bool Looped) {
    auto Found = Open.find(Serial);
    if (Found != Open.end()) Close(Found, Time);
    Pending Span;
    Span.Index = Result.Spans.size();
    // A one-shot plays from its cursor to the end of its buffer, the silent
    // tail included.
    const std::uint32_t From = Cursor.count(Serial) ? Cursor[Serial] : 0;
    Span.Due = Looped || Facts.BytesPerSecond == 0
                   ? INFINITY
                   : Time + static_cast<double>(Facts.Bytes - std::min(From, Facts.Bytes)) /
                                Facts.BytesPerSecond;
    Result.Spans.push_back(SlotSpan{Facts.Slot, Time, Time, Looped});
    Open[Serial] = Span;
    Cursor[Serial] = 0;
  }

  void Stopped(std::uint32_t Serial, double Time) {
    auto Found = Open.find(Serial);
    if (Found != Open.end()) Close(Found, Time);
  }

  // True when a one-shot may have ended by Time, so the device is worth
  // asking.
  bool AnyDue(double Time) const {
    for (const auto& [Serial, Span] : Open)
      if (Span.Due <= Time) return true;
    return false;
  }

  // Ends the spans of buffers that the device no longer plays: at the time
  // their sound ran out, or at Time if that is earlier.
  void Observe(double Time) {
    std::map<std::uint32_t, bool> Playing;
    for (const auto& Buffer : standin::LiveBufferStates()) Playing[Buffer.Serial] = Buffer.Playing;
    for (auto It = Open.begin(); It != Open.end();) {
      auto Next = std::next(It);
      if (!Playing[It->first]) Close(It, std::min(It->second.Due, Time));
      It = Next;
    }
  }

  void CloseAll(double Time) {
    while (!Open.empty()) Close(Open.begin(), std::min(Open.begin()->second.Due, Time));
  }

 private:
  struct Pending {
    std::size_t Index = 0;
    double Due = 0;
  };

  void Close(std::map<std::uint32_t, Pending>::iterator It, double Time) {
    SlotSpan& Span = Result.Spans[It->second.Index];
    Span.End = std::max(Span.Start, Time);
    Open.erase(It);
  }

  RenderResult& Result;
  std::map<std::uint32_t, Pending> Open;
  std::map<std::uint32_t, std::uint32_t> Cursor;
};

// Each slot's buffer as the device holds it now.
SlotStates StatesOfSlots(const std::map<std::uint32_t, BufferFacts>& Buffers) {
  SlotStates States;
  for (const auto& Buffer : standin::LiveBufferStates()) {
    const auto Found = Buffers.find(Buffer.Serial);
    if (Found == Buffers.end() || Found->second.Slot == 0) continue;
    States[static_cast<std::size_t>(Found->second.Slot - 1)] = {true, Buffer.Playing,
                                                                Buffer.Looping};
  }
  return States;
}

}  // namespace

int SlotOfFileName(const std::string& Name) {
  const std::string Wanted = NormalisedName(Name);
  for (int Slot = 1; Slot <= SoundSlotCount; ++Slot)
    if (NormalisedName(SoundSlotTable[Slot - 1].FileName) == Wanted) return Slot;
  return 0;
}

// Next to gearwind in a build tree; in PREFIX/lib/quav_gear_wind once
// installed (cmake --install), with gearwind in PREFIX/bin.
std::filesystem::path DefaultModulePath() {
  std::error_code Error;
  const auto Self = std::filesystem::read_symlink("/proc/self/exe", Error);
  if (Error) return ModuleFileName;
  const auto Beside = Self.parent_path() / ModuleFileName;
  const auto Installed =
      Self.parent_path().parent_path() / "lib" / "quav_gear_wind" / ModuleFileName;
  if (!std::filesystem::exists(Beside, Error) && std::filesystem::exists(Installed, Error))
    return Installed;
  return Beside;
}

std::string FormatTraceCsv(const std::vector<TraceRow>& Trace) {
  std::string Out = "update,tick,buffer,call,value\n";
  for (const auto& Row : Trace) {
    Out += std::to_string(Row.Update) + "," + FormatNumber(Row.Tick) + "," +
           std::to_string(Row.Slot) + "," + Row.Call + "," +
           (Row.Value ? std::to_string(*Row.Value) : std::string()) + "\n";
  }
  return Out;
}

std::string MixLevelsText(const RenderResult& Result) {
  char Peak[48] = "-inf dBFS";
  if (std::isfinite(Result.MixPeakDbfs))
    std::snprintf(Peak, sizeof Peak, "%+.1f dBFS", Result.MixPeakDbfs);
  if (Result.ClippedSamples == 0) return std::string("peak ") + Peak + ", no sample clipped";
  return std::to_string(Result.ClippedSamples) + " of " + std::to_string(Result.MixSamples) +
         " samples clipped (the sum reached " + Peak + ")";
}

double FlightEnd(const Flight& Run) {
  return std::max(Run.End, Run.Snapshots.back().Time);
}

std::uint64_t AudioFrames(const Flight& Run) {
  // The host's clock runs from 0 at the first update, and the device mixes
  // up to the frame nearest to it.
  const double Span = FlightEnd(Run) - Run.Snapshots.front().Time;
  return static_cast<std::uint64_t>(std::llround(Span * standin::OutputRate));
}

RenderResult RenderFlight(const Flight& Run, const std::filesystem::path& Module,
                          const AudioSink& Audio, const ProgressHook& Progress,
                          const std::vector<std::filesystem::path>& Beside,
                          const UpdateWatch* Watch) {
  RenderResult Result;
  Result.Snapshots = Run.Snapshots;
  const double Origin = Run.Snapshots.front().Time;
  Result.Start = Origin;
  Result.End = FlightEnd(Run);

  // Buffers that an earlier render in this process left alive are not this
  // gauge's.
  std::map<std::uint32_t, bool> Earlier;
  for (const auto& Buffer : standin::LiveBufferStates()) Earlier[Buffer.Serial] = true;

  host::GaugeHost Host;
  const std::string Refusal = Host.Load(std::filesystem::absolute(Module).string());
  if (!Refusal.empty()) throw ModuleError("the host refuses " + Module.string() + ": " + Refusal);
  for (const auto& Other : Beside) {
    const std::string Refused = Host.Load(std::filesystem::absolute(Other).string());
    if (!Refused.empty()) throw ModuleError("the host refuses " + Other.string() + ": " + Refused);
  }
  // With other modules on the panel, the device calls are sorted by the
  // module whose callback made them; alone, every call is the gauge's and
  // nothing is watched.
  std::vector<standin::DeviceCall> GaugeCalls;
  std::size_t Running = 0;
  const auto SortCalls = [&GaugeCalls, &Running] {
    for (const auto& Call : standin::TakeDeviceTrace())
      if (Running == 0) GaugeCalls.push_back(Call);
  };
  if (!Beside.empty())
    Host.SetCallHook([&SortCalls, &Running](const host::CallRecord& Call) {
      if (Call.Kind != host::CallKind::Callback) return;
      SortCalls();
      Running = Call.Module;
    });
  const auto FaultText = [&Beside](const host::Fault& Fault) {
    if (Beside.empty() || Fault.Module.empty()) return Fault.Message;
    return std::filesystem::path(Fault.Module).filename().string() + ": " + Fault.Message;
  };
  std::uint64_t FramesMixed = 0;
  // The mix is made even when no one keeps it, so that its levels are known.
  Host.SetAudioSink([&Audio, &FramesMixed](const std::int16_t* Samples, std::size_t Frames) {
    FramesMixed += Frames;
    if (Audio) Audio(Samples, Frames);
  });
  standin::TakeMixLevels();

  Host.Install();
  Host.Init();
  if (Host.Abandoned())
    throw ModuleError("the host abandoned " + Module.string() + " while installing it: " +
                      (Host.Faults().empty() ? std::string("no reason recorded")
                                             : FaultText(Host.Faults().back())));

  // The slot of each buffer comes from the file that was open when it was
  // made, which is how the gauge loads them: one file, one buffer.
  std::map<std::uint32_t, BufferFacts> Buffers;
  for (const auto& Buffer : standin::LiveBufferStates()) {
    if (Earlier.count(Buffer.Serial)) continue;
    BufferFacts Facts{SlotOfFileName(Buffer.Source), Buffer.Bytes, Buffer.Format.nAvgBytesPerSec};
    Buffers[Buffer.Serial] = Facts;
    if (Facts.Slot != 0) Result.SlotLoaded[Facts.Slot - 1] = true;
  }

  for (const auto& Fault : Host.Faults()) Result.HostFaults.push_back(FaultText(Fault));
  Host.ClearLog();

  SpanTracker Spans(Result);
  GearSoundStateRecord Phase = InitialGearSoundState;
  standin::EnableDeviceTrace(true);
  const std::size_t Total = Run.Snapshots.size();
  for (std::size_t I = 0; I < Total; ++I) {
    const Snapshot& Shot = Run.Snapshots[I];
    // The host's clock starts at 0 with the first update, whatever time a
    // recorded stream starts at.
    Host.AdvanceTo(Shot.Time - Origin);
    if (Spans.AnyDue(Shot.Time)) Spans.Observe(Shot.Time);
    standin::TakeDeviceTrace();

    if (Watch) Watch->Before(static_cast<int>(I) + 1, Shot, StatesOfSlots(Buffers));
    const std::size_t RowsBefore = Result.Trace.size();

    Snapshot Delivered = Shot;
    Delivered.Time = Shot.Time - Origin;
    GaugeCalls.clear();
    Host.Update(Delivered);
    SortCalls();
    for (const auto& Call : GaugeCalls) {
      if (Call.Buffer == 0 || !IsVoiceCall(Call.Op)) continue;
      const BufferFacts& Facts = Buffers[Call.Buffer];
      TraceRow Row;
      Row.Update = static_cast<int>(I) + 1;
      Row.Tick = Shot.Tick;
      Row.Slot = Facts.Slot;
      Row.Call = standin::DeviceOpName(Call.Op);
      if (Call.Op != standin::DeviceOp::Stop) Row.Value = Call.Value;
      Result.Trace.push_back(Row);

      if (Call.Op == standin::DeviceOp::SetCurrentPosition) Spans.Rewound(Call.Buffer, Call.Value);
      if (Call.Op == standin::DeviceOp::Play && Call.Result == DS_OK)
        Spans.Played(Call.Buffer, Facts, Shot.Time, (Call.Value & DSBPLAY_LOOPING) != 0);
      if (Call.Op == standin::DeviceOp::Stop && Call.Result == DS_OK)
        Spans.Stopped(Call.Buffer, Shot.Time);
    }

    if (Watch)
      Watch->After(static_cast<int>(I) + 1,
                   std::span<const TraceRow>(Result.Trace).subspan(RowsBefore));

    // The phase lane shows the gauge's own classification of the update.
    UpdateGearPhase(Phase, Shot.Position, Shot.Lever, Shot.Tick);
    Result.Phases.push_back(Phase.GearPhase);

    for (const auto& Fault : Host.Faults()) Result.HostFaults.push_back(FaultText(Fault));
    Host.ClearLog();
    if (Host.Abandoned())
      throw ModuleError("the host abandoned " +
                        (Host.Abandoned(0) ? Module.string()
                                           : std::string("a module beside ") + Module.string()) +
                        " in update " + std::to_string(I + 1) + ": " +
                        (Result.HostFaults.empty() ? std::string("no reason recorded")
                                                   : Result.HostFaults.back()));
    if (Progress && (I % 64 == 0 || I + 1 == Total)) Progress(I + 1, Total);
  }
  standin::EnableDeviceTrace(false);

  Host.AdvanceTo(Result.End - Origin);
  Spans.Observe(Result.End);
  Spans.CloseAll(Result.End);
  Host.Kill();
  const standin::MixLevels Levels = standin::TakeMixLevels();
  Result.MixSamples = Levels.Samples;
  Result.ClippedSamples = Levels.Clipped;
  Result.MixPeakDbfs = Levels.Peak > 0 ? 20 * std::log10(Levels.Peak / 32768.0) : -INFINITY;
  for (const auto& Fault : Host.Faults()) Result.HostFaults.push_back(FaultText(Fault));
  // Whoever wrote a length ahead of the audio must have been told the truth.
  if (FramesMixed != AudioFrames(Run))
    throw std::logic_error("the render mixed " + std::to_string(FramesMixed) +
                           " frames of audio where " + std::to_string(AudioFrames(Run)) +
                           " were due");
  return Result;
}

}  // namespace gearwind
