// A session drives the host exactly as the simulator would: install, then
// one update per snapshot, then kill. Between updates the host's clock moves
// to the next snapshot's time, which mixes the sound device for that span;
// the device calls of each update are taken from the device trace right
// after it, so every call is pinned to the update that made it.
#include "tools/render_session.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "platform/posix/standin.h"
#include "sound/voices.h"

namespace gearwind {

namespace {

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

  // A span still open shows as sounding up to Time.
  void Extend(double Time) {
    for (const auto& [Serial, Span] : Open) {
      SlotSpan& Shown = Result.Spans[Span.Index];
      Shown.End = std::max(Shown.Start, std::min(Span.Due, Time));
    }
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

struct RenderSession::Impl {
  explicit Impl(RenderResult& Out) : Spans(Out) {}
  SpanTracker Spans;
  std::map<std::uint32_t, BufferFacts> Buffers;
  std::map<std::uint32_t, bool> Earlier;
  // The device calls of the gauge's own callbacks, and the module whose
  // callback runs (0, the gauge, first on the panel).
  std::vector<standin::DeviceCall> GaugeCalls;
  std::size_t Running = 0;
  void SortCalls() {
    for (const auto& Call : standin::TakeDeviceTrace())
      if (Running == 0) GaugeCalls.push_back(Call);
  }
};

RenderSession::RenderSession(const std::filesystem::path& Module, const AudioSink& Audio,
                             double TimeOrigin, const std::vector<std::filesystem::path>& Beside)
    : ModulePath(Module),
      Shared(!Beside.empty()),
      Origin(TimeOrigin),
      P(std::make_unique<Impl>(Out)) {
  Out.Start = Origin;
  Out.End = Origin;
  // Buffers that an earlier render in this process left alive are not this
  // gauge's.
  for (const auto& Buffer : standin::LiveBufferStates()) P->Earlier[Buffer.Serial] = true;

  const std::string Refusal = Host.Load(std::filesystem::absolute(Module).string());
  if (!Refusal.empty()) throw ModuleError("the host refuses " + Module.string() + ": " + Refusal);
  for (const auto& Other : Beside) {
    const std::string Refused = Host.Load(std::filesystem::absolute(Other).string());
    if (!Refused.empty()) throw ModuleError("the host refuses " + Other.string() + ": " + Refused);
  }
  // With other modules on the panel, the device calls are sorted by the
  // module whose callback made them; alone, every call is the gauge's and
  // nothing is watched.
  if (Shared)
    Host.SetCallHook([Sorted = P.get()](const host::CallRecord& Call) {
      if (Call.Kind != host::CallKind::Callback) return;
      Sorted->SortCalls();
      Sorted->Running = Call.Module;
    });
  if (Audio)
    Host.SetAudioSink(Audio);
  else
    Host.SetAudioSink([](const std::int16_t*, std::size_t) {});
  standin::TakeMixLevels();
  Install();
  standin::EnableDeviceTrace(true);
}

RenderSession::~RenderSession() {
  standin::EnableDeviceTrace(false);
}

void RenderSession::Install() {
  Host.Install();
  Host.Init();
  if (Host.Abandoned())
    throw ModuleError("the host abandoned " + ModulePath.string() + " while installing it: " +
                      (Host.Faults().empty() ? std::string("no reason recorded")
                                             : FaultText(Host.Faults().back())));

  // The slot of each buffer comes from the file that was open when it was
  // made, which is how the gauge loads them: one file, one buffer.
  Out.SlotLoaded.fill(false);
  for (const auto& Buffer : standin::LiveBufferStates()) {
    if (P->Earlier.count(Buffer.Serial) || P->Buffers.count(Buffer.Serial)) continue;
    BufferFacts Facts{SlotOfFileName(Buffer.Source), Buffer.Bytes, Buffer.Format.nAvgBytesPerSec};
    P->Buffers[Buffer.Serial] = Facts;
  }
  for (const auto& Buffer : standin::LiveBufferStates()) {
    const auto Found = P->Buffers.find(Buffer.Serial);
    if (Found != P->Buffers.end() && Found->second.Slot != 0)
      Out.SlotLoaded[Found->second.Slot - 1] = true;
  }
  CollectFaults();
}

std::string RenderSession::FaultText(const host::Fault& Fault) const {
  if (!Shared || Fault.Module.empty()) return Fault.Message;
  return std::filesystem::path(Fault.Module).filename().string() + ": " + Fault.Message;
}

void RenderSession::CollectFaults() {
  for (const auto& Fault : Host.Faults()) Out.HostFaults.push_back(FaultText(Fault));
  Host.ClearLog();
}

void RenderSession::AdvanceTo(double Time) {
  // The host's clock starts at 0 with the first update, whatever time a
  // recorded stream starts at.
  Host.AdvanceTo(Time - Origin);
  if (P->Spans.AnyDue(Time)) P->Spans.Observe(Time);
  Out.End = std::max(Out.End, Time);
  P->Spans.Extend(Time);
}

void RenderSession::Update(const Snapshot& Shot, const UpdateWatch* Watch) {
  AdvanceTo(Shot.Time);
  standin::TakeDeviceTrace();

  const int Number = static_cast<int>(Out.Snapshots.size()) + 1;
  if (Watch) Watch->Before(Number, Shot, StatesOfSlots(P->Buffers));
  const std::size_t RowsBefore = Out.Trace.size();
  Out.Snapshots.push_back(Shot);
  Snapshot Delivered = Shot;
  Delivered.Time = Shot.Time - Origin;
  P->GaugeCalls.clear();
  Host.Update(Delivered);
  P->SortCalls();
  for (const auto& Call : P->GaugeCalls) {
    if (Call.Buffer == 0 || !IsVoiceCall(Call.Op)) continue;
    const BufferFacts& Facts = P->Buffers[Call.Buffer];
    TraceRow Row;
    Row.Update = Number;
    Row.Tick = Shot.Tick;
    Row.Slot = Facts.Slot;
    Row.Call = standin::DeviceOpName(Call.Op);
    if (Call.Op != standin::DeviceOp::Stop) Row.Value = Call.Value;
    Out.Trace.push_back(Row);

    if (Call.Op == standin::DeviceOp::SetCurrentPosition) P->Spans.Rewound(Call.Buffer, Call.Value);
    if (Call.Op == standin::DeviceOp::Play && Call.Result == DS_OK)
      P->Spans.Played(Call.Buffer, Facts, Shot.Time, (Call.Value & DSBPLAY_LOOPING) != 0);
    if (Call.Op == standin::DeviceOp::Stop && Call.Result == DS_OK)
      P->Spans.Stopped(Call.Buffer, Shot.Time);
  }

  if (Watch) Watch->After(Number, std::span<const TraceRow>(Out.Trace).subspan(RowsBefore));

  // The phase lane shows the gauge's own classification of the update.
  UpdateGearPhase(Phase, Shot.Position, Shot.Lever, Shot.Tick);
  Out.Phases.push_back(Phase.GearPhase);

  CollectFaults();
  if (Host.Abandoned())
    throw ModuleError(
        "the host abandoned " +
        (Host.Abandoned(0) ? ModulePath.string()
                           : std::string("a module beside ") + ModulePath.string()) +
        " in update " + std::to_string(Number) + ": " +
        (Out.HostFaults.empty() ? std::string("no reason recorded") : Out.HostFaults.back()));
}

void RenderSession::Reinstall() {
  const double Now = Out.End;
  Host.Kill();
  P->Spans.Observe(Now);
  P->Spans.CloseAll(Now);
  standin::TakeDeviceTrace();
  Install();
  standin::TakeDeviceTrace();
}

void RenderSession::Finish(double End) {
  standin::EnableDeviceTrace(false);
  Out.End = std::max(End, Out.End);
  Host.AdvanceTo(Out.End - Origin);
  P->Spans.Observe(Out.End);
  P->Spans.CloseAll(Out.End);
  Host.Kill();
  const standin::MixLevels Levels = standin::TakeMixLevels();
  Out.MixSamples = Levels.Samples;
  Out.ClippedSamples = Levels.Clipped;
  Out.MixPeakDbfs = Levels.Peak > 0 ? 20 * std::log10(Levels.Peak / 32768.0) : -INFINITY;
  CollectFaults();
}

}  // namespace gearwind
