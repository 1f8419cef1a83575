// A session drives the host exactly as the simulator would: install, then
// one update per snapshot, then kill. Between updates the host's clock moves
// to the next snapshot's time, which mixes the sound device for that span;
// the device calls of each update are taken from the device trace right
// after it, so every call is pinned to the update that made it.
#include "tools/render/render_session.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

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

// When each slot sounded, as far as the window shows it. A span that ended
// before the window is dropped, one that began before it starts at its
// start, and spans of a slot less than MergeGap apart become one.
class SpanTracker {
 public:
  SpanTracker(RenderResult& Out, const RenderWindow& Window, double Gap, bool Keeps)
      : Result(Out), From(Window.From), MergeGap(Gap), Keep(Keeps) {}

  void Rewound(std::uint32_t Serial, std::uint32_t Position) { Cursor[Serial] = Position; }

  void Played(std::uint32_t Serial, const BufferFacts& Facts, double Time, bool Looped) {
    auto Found = Open.find(Serial);
    if (Found != Open.end()) Close(Found, Time);
    Pending Span;
    Span.Span = SlotSpan{Facts.Slot, Time, Time, Looped};
    // A one-shot plays from its cursor to the end of its buffer, the silent
    // tail included.
    const std::uint32_t Start = Cursor.count(Serial) ? Cursor[Serial] : 0;
    Span.Due = Looped || Facts.BytesPerSecond == 0
                   ? INFINITY
                   : Time + static_cast<double>(Facts.Bytes - std::min(Start, Facts.Bytes)) /
                                Facts.BytesPerSecond;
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

  // What still sounds, as if it stopped at Time.
  void AppendOpen(std::vector<SlotSpan>& Into, double Time) const {
    for (const auto& [Serial, Span] : Open) {
      SlotSpan Shown = Span.Span;
      Shown.End = std::max(Shown.Start, std::min(Span.Due, Time));
      if (Shown.End <= From) continue;
      Shown.Start = std::max(Shown.Start, From);
      Into.push_back(Shown);
    }
  }

  // Closes what still sounds at Time.
  void CloseAll(double Time) {
    while (!Open.empty()) Close(Open.begin(), std::min(Open.begin()->second.Due, Time));
  }

  // Closes what still sounds at Time and puts the spans in start order.
  void Finish(double Time) {
    CloseAll(Time);
    std::stable_sort(Result.Spans.begin(), Result.Spans.end(),
                     [](const SlotSpan& A, const SlotSpan& B) { return A.Start < B.Start; });
  }

 private:
  struct Pending {
    SlotSpan Span;
    double Due = 0;
  };

  void Close(std::map<std::uint32_t, Pending>::iterator It, double Time) {
    SlotSpan Span = It->second.Span;
    Open.erase(It);
    if (!Keep) return;
    Span.End = std::max(Span.Start, Time);
    if (Span.Start < From && Span.End <= From) return;
    Span.Start = std::max(Span.Start, From);
    // A slot has one buffer, so its spans close in the order they began.
    auto Last = LastOfSlot.find(Span.Slot);
    if (MergeGap > 0 && Last != LastOfSlot.end()) {
      SlotSpan& Before = Result.Spans[Last->second];
      if (Before.Looped == Span.Looped && Span.Start - Before.End <= MergeGap) {
        Before.End = std::max(Before.End, Span.End);
        return;
      }
    }
    LastOfSlot[Span.Slot] = Result.Spans.size();
    Result.Spans.push_back(Span);
  }

  RenderResult& Result;
  double From;
  double MergeGap;
  bool Keep;  // without a picture to draw them in, no span is kept
  std::map<std::uint32_t, Pending> Open;
  std::map<std::uint32_t, std::uint32_t> Cursor;
  std::map<int, std::size_t> LastOfSlot;
};

// The snapshots the picture draws. Column by column, only those that show
// in it are kept: the first and last, each value lane's lowest, highest and
// first that is not a number, and the first of each phase; at most 18 a
// column, whatever the flight's length.
class LaneKeeper {
 public:
  LaneKeeper(RenderResult& Out, const RenderWindow& Shown, LaneDetail Kept)
      : Result(Out), Window(Shown), Detail(Kept) {}

  // Snapshots before the window only set what the lanes show at its start.
  void Add(const Snapshot& Shot, std::int32_t Phase) {
    if (Detail == LaneDetail::None) return;
    if (Shot.Time < Window.From) {
      Lead = Entry{0, Shot, Phase};
      Lead->Shot.Time = Window.From;
      return;
    }
    if (Lead) {
      if (Shot.Time > Window.From) Push(*Lead);
      Lead.reset();
    }
    if (Detail == LaneDetail::Every) {
      Push(Entry{0, Shot, Phase});
      return;
    }
    const long long At = ColumnOf(Shot.Time);
    if (At != Current) {
      FlushColumn();
      Current = At;
    }
    const Entry Now{++Seq, Shot, Phase};
    if (!Held.First) Held.First = Now;
    Held.Last = Now;
    const double Values[3] = {Shot.Position, Shot.Lever, Shot.Airspeed};
    for (int Lane = 0; Lane < 3; ++Lane) {
      const double V = Values[Lane];
      auto& Kept = Held.Lanes[Lane];
      if (!std::isfinite(V)) {
        if (!Kept.Odd) Kept.Odd = Now;
        continue;
      }
      if (!Kept.Low || V < LaneValue(*Kept.Low, Lane)) Kept.Low = Now;
      if (!Kept.High || V > LaneValue(*Kept.High, Lane)) Kept.High = Now;
    }
    auto& OfPhase = Held.Phases[static_cast<std::size_t>(std::clamp(Phase + 1, 0, 7))];
    if (!OfPhase) OfPhase = Now;
  }

  void Finish() {
    if (Lead) Push(*Lead);
    Lead.reset();
    FlushColumn();
  }

 private:
  // Twice the picture's columns, so that no column of pixels falls between
  // two of them.
  static constexpr double Columns = 2 * TimelinePlotWidth;

  struct Entry {
    std::uint64_t Seq = 0;
    Snapshot Shot;
    std::int32_t Phase = 0;
  };
  struct LaneKept {
    std::optional<Entry> Low, High, Odd;
  };
  struct Column {
    std::optional<Entry> First, Last;
    LaneKept Lanes[3];
    std::optional<Entry> Phases[8];
  };

  static double LaneValue(const Entry& E, int Lane) {
    return Lane == 0 ? E.Shot.Position : Lane == 1 ? E.Shot.Lever : E.Shot.Airspeed;
  }

  long long ColumnOf(double Time) const {
    const double Span = Window.To - Window.From;
    const double At = Span > 0 ? (Time - Window.From) / Span * Columns : 0.0;
    return static_cast<long long>(std::clamp(std::floor(At), 0.0, Columns - 1));
  }

  void Push(const Entry& E) {
    Result.Snapshots.push_back(E.Shot);
    Result.Phases.push_back(E.Phase);
  }

  void FlushColumn() {
    Entry Kept[18];
    std::size_t Count = 0;
    const auto Take = [&](const std::optional<Entry>& E) {
      if (E) Kept[Count++] = *E;
    };
    Take(Held.First);
    Take(Held.Last);
    for (const auto& Lane : Held.Lanes) {
      Take(Lane.Low);
      Take(Lane.High);
      Take(Lane.Odd);
    }
    for (const auto& Phase : Held.Phases) Take(Phase);
    std::sort(Kept, Kept + Count, [](const Entry& A, const Entry& B) { return A.Seq < B.Seq; });
    for (std::size_t I = 0; I < Count; ++I)
      if (I == 0 || Kept[I].Seq != Kept[I - 1].Seq) Push(Kept[I]);
    Held = Column{};
  }

  RenderResult& Result;
  RenderWindow Window;
  LaneDetail Detail;
  std::optional<Entry> Lead;
  Column Held;
  long long Current = -1;
  std::uint64_t Seq = 0;
};

bool BeginsCycle(std::int32_t Before, std::int32_t Now) {
  const auto Down = [](std::int32_t Phase) {
    return Phase == ExtendCommanded || Phase == Extending;
  };
  return Down(Now) && !Down(Before);
}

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

double PictureColumn(const RenderWindow& Window) {
  return (Window.To - Window.From) / (2 * TimelinePlotWidth);
}

struct RenderSession::Impl {
  Impl(RenderResult& Out, const RenderWindow& Window, double MergeGap, LaneDetail Lanes)
      : Spans(Out, Window, MergeGap, Lanes != LaneDetail::None), Kept(Out, Window, Lanes) {}
  SpanTracker Spans;
  LaneKeeper Kept;
  std::map<std::uint32_t, BufferFacts> Buffers;
  std::map<std::uint32_t, bool> Earlier;
  // With other modules on the panel, the device calls are sorted by the
  // module whose callback made them (0, the gauge, first on the panel);
  // alone, every call is the gauge's and nothing is watched.
  std::vector<standin::DeviceCall> GaugeCalls;
  std::size_t Running = 0;
  void SortCalls() {
    for (const auto& Call : standin::TakeDeviceTrace())
      if (Running == 0) GaugeCalls.push_back(Call);
  }
  std::vector<TraceRow> Made;  // the rows of the update under way
  std::string LastFault;
  std::uint64_t FramesMixed = 0;
  bool Listening = false;
  double Now = 0.0;     // how far the clock has gone, on the snapshots' axis
  double Column = 0.0;  // a picture's column, in seconds
  double LastCycle = -INFINITY;
  int Fed = 0;  // updates so far, the window's and those before it
};

RenderSession::RenderSession(const std::filesystem::path& Module, const RenderOptions& Given,
                             double TimeOrigin)
    : Options(Given),
      Window(Given.Window ? *Given.Window : RenderWindow{TimeOrigin, INFINITY}),
      ModulePath(Module),
      Origin(TimeOrigin) {
  Out.Start = Window.From;
  Out.End = std::isfinite(Window.To) ? Window.To : Window.From;
  // A picture's column: spans closer than that are one to the eye.
  const double Column = PictureColumn(Window);
  const bool Columns = Options.Lanes == LaneDetail::Columns && std::isfinite(Window.To);
  P = std::make_unique<Impl>(
      Out, Window, Columns ? Column : 0.0,
      Columns || Options.Lanes == LaneDetail::None ? Options.Lanes : LaneDetail::Every);
  P->Column = std::isfinite(Column) ? Column : 0.0;
  P->Now = Origin;
  P->Fed = Options.UpdatesBefore;
  // Buffers that an earlier render in this process left alive are not this
  // gauge's.
  for (const auto& Buffer : standin::LiveBufferStates()) P->Earlier[Buffer.Serial] = true;

  const std::string Refusal = Host.Load(std::filesystem::absolute(Module).string());
  if (!Refusal.empty()) throw ModuleError("the host refuses " + Module.string() + ": " + Refusal);
  for (const auto& Other : Options.Beside) {
    const std::string Refused = Host.Load(std::filesystem::absolute(Other).string());
    if (!Refused.empty()) throw ModuleError("the host refuses " + Other.string() + ": " + Refused);
  }
  if (!Options.Beside.empty())
    Host.SetCallHook([Sorted = P.get()](const host::CallRecord& Call) {
      if (Call.Kind != host::CallKind::Callback) return;
      Sorted->SortCalls();
      Sorted->Running = Call.Module;
    });
  if (Window.From <= Origin) Listen();
  Install();
  standin::EnableDeviceTrace(true);
}

RenderSession::~RenderSession() {
  standin::EnableDeviceTrace(false);
}

// Before the window nothing listens, and the device skips those spans at no
// cost per frame.
void RenderSession::Listen() {
  if (P->Listening) return;
  Host.AdvanceTo(Window.From - Origin);
  Host.SetAudioSink(
      [Impl = P.get(), Sink = &Options.Audio](const std::int16_t* Samples, std::size_t Frames) {
        Impl->FramesMixed += Frames;
        if (*Sink) (*Sink)(Samples, Frames);
      });
  standin::TakeMixLevels();
  P->Listening = true;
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
    P->Buffers[Buffer.Serial] =
        BufferFacts{SlotOfFileName(Buffer.Source), Buffer.Bytes, Buffer.Format.nAvgBytesPerSec};
  }
  for (const auto& Buffer : standin::LiveBufferStates()) {
    const auto Found = P->Buffers.find(Buffer.Serial);
    if (Found != P->Buffers.end() && Found->second.Slot != 0)
      Out.SlotLoaded[Found->second.Slot - 1] = true;
  }
  CollectFaults();
}

std::string RenderSession::FaultText(const host::Fault& Fault) const {
  if (Options.Beside.empty() || Fault.Module.empty()) return Fault.Message;
  return std::filesystem::path(Fault.Module).filename().string() + ": " + Fault.Message;
}

// A module that errs on every update must not fill the memory of a long
// render with the same complaint.
void RenderSession::CollectFaults() {
  for (const auto& Fault : Host.Faults()) {
    P->LastFault = FaultText(Fault);
    if (Out.HostFaults.size() < RenderResult::MaxHostFaultsKept)
      Out.HostFaults.push_back(P->LastFault);
    else
      ++Out.HostFaultsDropped;
  }
  Host.ClearLog();
}

void RenderSession::AdvanceTo(double Time) {
  if (Time >= Window.From) Listen();
  // The host's clock starts at 0 with the first update, whatever time a
  // recorded stream starts at.
  Host.AdvanceTo(Time - Origin);
  if (P->Spans.AnyDue(Time)) P->Spans.Observe(Time);
  P->Now = std::max(P->Now, Time);
  if (!std::isfinite(Window.To)) Out.End = std::max(Out.End, P->Now);
}

void RenderSession::Update(const Snapshot& Shot) {
  const bool Shown = Shot.Time >= Window.From;
  AdvanceTo(Shot.Time);
  standin::TakeDeviceTrace();

  // The gear logic beside the module sees every update, in the window or
  // before it, so that it stays in step.
  const int Number = ++P->Fed;
  const UpdateWatch* Watch = Options.Watch;
  if (Watch) Watch->Before(Number, Shot, StatesOfSlots(P->Buffers));

  Snapshot Delivered = Shot;
  Delivered.Time = Shot.Time - Origin;
  P->GaugeCalls.clear();
  Host.Update(Delivered);
  P->SortCalls();
  auto& Made = P->Made;
  Made.clear();
  for (const auto& Call : P->GaugeCalls) {
    if (Call.Buffer == 0 || !IsVoiceCall(Call.Op)) continue;
    const BufferFacts& Facts = P->Buffers[Call.Buffer];
    if (Call.Op == standin::DeviceOp::SetCurrentPosition) P->Spans.Rewound(Call.Buffer, Call.Value);
    if (Call.Op == standin::DeviceOp::Play && Call.Result == DS_OK)
      P->Spans.Played(Call.Buffer, Facts, Shot.Time, (Call.Value & DSBPLAY_LOOPING) != 0);
    if (Call.Op == standin::DeviceOp::Stop && Call.Result == DS_OK)
      P->Spans.Stopped(Call.Buffer, Shot.Time);

    TraceRow Row;
    Row.Update = Number;
    Row.Tick = Shot.Tick;
    Row.Time = Shot.Time;
    Row.Slot = Facts.Slot;
    Row.Call = standin::DeviceOpName(Call.Op);
    if (Call.Op != standin::DeviceOp::Stop) Row.Value = Call.Value;
    Made.push_back(std::move(Row));
  }
  if (Watch) Watch->After(Number, Made);
  if (Shown) {
    for (const TraceRow& Row : Made)
      if (Row.Call == "Play" || Row.Call == "Stop") {
        if (Out.Sounded.size() < SummaryListLines) Out.Sounded.push_back(Row);
        ++Out.SoundedCount;
      }
    Out.TraceRows += Made.size();
    if (Options.Trace)
      Options.Trace(Made);
    else
      Out.Trace.insert(Out.Trace.end(), Made.begin(), Made.end());
  }

  // The phase lane shows the gauge's own classification of the update.
  const std::int32_t Before = Phase.GearPhase;
  UpdateGearPhase(Phase, Shot.Position, Shot.Lever, Shot.Tick);
  if (BeginsCycle(Before, Phase.GearPhase)) {
    ++Out.CycleCount;
    // Numbers closer than a column would be drawn over each other.
    if (Shown && Shot.Time - P->LastCycle >= P->Column) {
      Out.Cycles.push_back({Out.CycleCount, Shot.Time});
      P->LastCycle = Shot.Time;
    }
  }
  P->Kept.Add(Shot, Phase.GearPhase);
  if (Shown) ++Out.Updates;

  CollectFaults();
  if (Host.Abandoned())
    throw ModuleError("the host abandoned " +
                      (Host.Abandoned(0) ? ModulePath.string()
                                         : std::string("a module beside ") + ModulePath.string()) +
                      " in update " + std::to_string(Number) + ": " +
                      (P->LastFault.empty() ? std::string("no reason recorded") : P->LastFault));
}

void RenderSession::Reinstall(const std::function<void()>& WhileKilled) {
  Restart(false, WhileKilled);
}

void RenderSession::Reload() {
  Restart(true, nullptr);
}

void RenderSession::Restart(bool FreshModule, const std::function<void()>& WhileKilled) {
  const double Now = P->Now;
  Host.Kill();
  P->Spans.Observe(Now);
  P->Spans.CloseAll(Now);
  if (FreshModule) {
    const std::string Refused = Host.Reload();
    if (!Refused.empty())
      throw ModuleError("the host refuses a module when it loads it afresh: " + Refused);
    Phase = InitialGearSoundState;
  }
  if (WhileKilled) WhileKilled();
  standin::TakeDeviceTrace();
  Install();
  standin::TakeDeviceTrace();
  if (Options.Watch && Options.Watch->Reinstalled) Options.Watch->Reinstalled(Now, FreshModule);
}

void RenderSession::Finish(double End) {
  standin::EnableDeviceTrace(false);
  Listen();
  if (!std::isfinite(Window.To)) Out.End = std::max(End, Out.End);
  Host.AdvanceTo(End - Origin);
  P->Now = std::max(P->Now, End);
  P->Spans.Observe(End);
  P->Spans.Finish(End);
  P->Kept.Finish();
  Host.Kill();
  const standin::MixLevels Levels = standin::TakeMixLevels();
  Out.MixSamples = Levels.Samples;
  Out.ClippedSamples = Levels.Clipped;
  Out.MixPeakDbfs = Levels.Peak > 0 ? 20 * std::log10(Levels.Peak / 32768.0) : -INFINITY;
  CollectFaults();
}

std::vector<SlotSpan> RenderSession::Sounding() const {
  std::vector<SlotSpan> Open;
  P->Spans.AppendOpen(Open, P->Now);
  return Open;
}

std::uint64_t RenderSession::FramesMixed() const {
  return P->FramesMixed;
}

}  // namespace gearwind
