// A render drives the host exactly as the simulator would: install, then one
// update per snapshot, then kill. Between updates the host's clock moves to
// the next snapshot's time, which mixes the sound device for that span; the
// device calls of each update are taken from the device trace right after
// it, so every call is pinned to the update that made it.
#include "tools/render.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <stdexcept>

#include "gear/gear_phase.h"
#include "host/gauge_host.h"
#include "platform/posix/standin.h"
#include "sound/voices.h"
#include "tools/text_input.h"
#include "tools/timeline.h"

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

// When each slot sounded, as far as the window shows it. A span that ended
// before the window is dropped, one that began before it starts at its
// start, and spans of a slot less than MergeGap apart become one.
class SpanTracker {
 public:
  SpanTracker(RenderResult& Out, const RenderWindow& Window, double Gap)
      : Result(Out), From(Window.From), MergeGap(Gap) {}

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

  // Closes what still sounds at Time and puts the spans in start order.
  void Finish(double Time) {
    while (!Open.empty()) Close(Open.begin(), std::min(Open.begin()->second.Due, Time));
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

void AppendTraceCsv(std::string& Out, std::span<const TraceRow> Rows) {
  for (const auto& Row : Rows) {
    Out += std::to_string(Row.Update);
    Out += ',';
    Out += FormatNumber(Row.Tick);
    Out += ',';
    Out += std::to_string(Row.Slot);
    Out += ',';
    Out += Row.Call;
    Out += ',';
    if (Row.Value) Out += std::to_string(*Row.Value);
    Out += '\n';
  }
}

std::string FormatTraceCsv(const std::vector<TraceRow>& Trace) {
  std::string Out(TraceCsvHeader);
  AppendTraceCsv(Out, Trace);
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

RenderWindow WindowOf(const FlightSpan& Span, std::optional<double> From,
                      std::optional<double> To) {
  const RenderWindow Window{From.value_or(Span.Start), To.value_or(Span.End)};
  const auto Seconds = [](double Value) { return FormatNumber(Value) + " s"; };
  const std::string Flight =
      "the flight runs from " + Seconds(Span.Start) + " to " + Seconds(Span.End);
  if (!std::isfinite(Window.From) || !std::isfinite(Window.To))
    throw std::invalid_argument("--from and --to take a number of seconds; " + Flight);
  if (Window.From < Span.Start || Window.From >= Span.End)
    throw std::invalid_argument("--from " + FormatNumber(Window.From) +
                                " lies outside the flight: " + Flight);
  if (Window.To > Span.End || Window.To <= Span.Start)
    throw std::invalid_argument("--to " + FormatNumber(Window.To) +
                                " lies outside the flight: " + Flight);
  if (Window.To <= Window.From)
    throw std::invalid_argument("--to " + FormatNumber(Window.To) + " is not after --from " +
                                FormatNumber(Window.From) + "; give a window of some length");
  return Window;
}

std::uint64_t AudioFrames(const FlightSpan& Span, const RenderWindow& Window) {
  // The host's clock runs from 0 at the first update, and the device mixes
  // up to the frame nearest to it.
  const auto FrameAt = [&Span](double Time) {
    return static_cast<std::uint64_t>(std::llround((Time - Span.Start) * standin::OutputRate));
  };
  return FrameAt(Window.To) - FrameAt(Window.From);
}

std::uint64_t AudioFrames(const Flight& Run) {
  const FlightSpan Span = SpanOf(Run);
  return AudioFrames(Span, WindowOf(Span));
}

RenderResult RenderFlight(const Flight& Run, const std::filesystem::path& Module,
                          const AudioSink& Audio, const ProgressHook& Progress,
                          const std::vector<std::filesystem::path>& Beside,
                          const UpdateWatch* Watch) {
  RenderOptions Options;
  Options.Audio = Audio;
  Options.Progress = Progress;
  Options.Beside = Beside;
  Options.Watch = Watch;
  std::size_t Next = 0;
  return RenderFeed(
      SpanOf(Run),
      [&Run, &Next](Snapshot& Shot) {
        if (Next == Run.Snapshots.size()) return false;
        Shot = Run.Snapshots[Next++];
        return true;
      },
      Module, Options);
}

RenderResult RenderFeed(const FlightSpan& Span, const SnapshotFeed& Feed,
                        const std::filesystem::path& Module, const RenderOptions& Options) {
  RenderResult Result;
  const RenderWindow Window = Options.Window ? *Options.Window : WindowOf(Span);
  const double Origin = Span.Start;
  Result.Start = Window.From;
  Result.End = Window.To;

  // Buffers that an earlier render in this process left alive are not this
  // gauge's.
  std::map<std::uint32_t, bool> Earlier;
  for (const auto& Buffer : standin::LiveBufferStates()) Earlier[Buffer.Serial] = true;

  host::GaugeHost Host;
  const std::string Refusal = Host.Load(std::filesystem::absolute(Module).string());
  if (!Refusal.empty()) throw ModuleError("the host refuses " + Module.string() + ": " + Refusal);
  const auto& Beside = Options.Beside;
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
  // Before the window nothing listens, and the device skips those spans at
  // no cost per frame. From its start the mix is made even when no one
  // keeps it, so that its levels are known.
  std::uint64_t FramesMixed = 0;
  bool Listening = false;
  const auto Listen = [&]() {
    if (Listening) return;
    Host.AdvanceTo(Window.From - Origin);
    Host.SetAudioSink([&Options, &FramesMixed](const std::int16_t* Samples, std::size_t Frames) {
      FramesMixed += Frames;
      if (Options.Audio) Options.Audio(Samples, Frames);
    });
    standin::TakeMixLevels();
    Listening = true;
  };
  if (Window.From <= Origin) Listen();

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

  // A module that errs on every update must not fill the memory of a long
  // render with the same complaint.
  std::string LastFault;
  const auto TakeFaults = [&]() {
    for (const auto& Fault : Host.Faults()) {
      LastFault = FaultText(Fault);
      if (Result.HostFaults.size() < RenderResult::MaxHostFaultsKept)
        Result.HostFaults.push_back(LastFault);
      else
        ++Result.HostFaultsDropped;
    }
    Host.ClearLog();
  };
  TakeFaults();

  // A picture's column: spans closer than that are one to the eye.
  const double Column = (Window.To - Window.From) / (2 * TimelinePlotWidth);
  SpanTracker Spans(Result, Window, Options.Lanes == LaneDetail::Columns ? Column : 0.0);
  LaneKeeper Lanes(Result, Window, Options.Lanes);
  double LastCycle = -INFINITY;
  GearSoundStateRecord Phase = InitialGearSoundState;
  standin::EnableDeviceTrace(true);
  const std::size_t Total = Span.Updates;
  std::vector<TraceRow> Made;  // the rows of the update under way
  Snapshot Shot;
  for (std::size_t I = 0; Feed(Shot); ++I) {
    // Past the window there is nothing left to deliver.
    if (Shot.Time >= Window.To) break;
    const bool Shown = Shot.Time >= Window.From;
    if (Shown) Listen();
    // The host's clock starts at 0 with the first update, whatever time a
    // recorded stream starts at.
    Host.AdvanceTo(Shot.Time - Origin);
    if (Spans.AnyDue(Shot.Time)) Spans.Observe(Shot.Time);
    standin::TakeDeviceTrace();

    // The gear logic beside the module sees every update, in the window or
    // before it, so that it stays in step.
    if (Options.Watch) Options.Watch->Before(static_cast<int>(I) + 1, Shot, StatesOfSlots(Buffers));

    Snapshot Delivered = Shot;
    Delivered.Time = Shot.Time - Origin;
    GaugeCalls.clear();
    Host.Update(Delivered);
    SortCalls();
    Made.clear();
    for (const auto& Call : GaugeCalls) {
      if (Call.Buffer == 0 || !IsVoiceCall(Call.Op)) continue;
      const BufferFacts& Facts = Buffers[Call.Buffer];
      if (Call.Op == standin::DeviceOp::SetCurrentPosition) Spans.Rewound(Call.Buffer, Call.Value);
      if (Call.Op == standin::DeviceOp::Play && Call.Result == DS_OK)
        Spans.Played(Call.Buffer, Facts, Shot.Time, (Call.Value & DSBPLAY_LOOPING) != 0);
      if (Call.Op == standin::DeviceOp::Stop && Call.Result == DS_OK)
        Spans.Stopped(Call.Buffer, Shot.Time);

      TraceRow Row;
      Row.Update = static_cast<int>(I) + 1;
      Row.Tick = Shot.Tick;
      Row.Time = Shot.Time;
      Row.Slot = Facts.Slot;
      Row.Call = standin::DeviceOpName(Call.Op);
      if (Call.Op != standin::DeviceOp::Stop) Row.Value = Call.Value;
      Made.push_back(std::move(Row));
    }
    if (Options.Watch) Options.Watch->After(static_cast<int>(I) + 1, Made);
    if (Shown) {
      for (const TraceRow& Row : Made)
        if (Row.Call == "Play" || Row.Call == "Stop") Result.Sounded.push_back(Row);
      Result.TraceRows += Made.size();
      if (Options.Trace)
        Options.Trace(Made);
      else
        Result.Trace.insert(Result.Trace.end(), Made.begin(), Made.end());
    }

    // The phase lane shows the gauge's own classification of the update.
    const std::int32_t Before = Phase.GearPhase;
    UpdateGearPhase(Phase, Shot.Position, Shot.Lever, Shot.Tick);
    if (BeginsCycle(Before, Phase.GearPhase)) {
      ++Result.CycleCount;
      // Numbers closer than a column would be drawn over each other.
      if (Shown && Shot.Time - LastCycle >= Column) {
        Result.Cycles.push_back({Result.CycleCount, Shot.Time});
        LastCycle = Shot.Time;
      }
    }
    Lanes.Add(Shot, Phase.GearPhase);
    if (Shown) ++Result.Updates;

    TakeFaults();
    if (Host.Abandoned())
      throw ModuleError("the host abandoned " +
                        (Host.Abandoned(0) ? Module.string()
                                           : std::string("a module beside ") + Module.string()) +
                        " in update " + std::to_string(I + 1) + ": " +
                        (LastFault.empty() ? std::string("no reason recorded") : LastFault));
    if (Options.Progress && (I % 64 == 0 || I + 1 == Total)) Options.Progress(I + 1, Total);
  }
  standin::EnableDeviceTrace(false);

  Listen();
  Host.AdvanceTo(Window.To - Origin);
  Spans.Observe(Window.To);
  Spans.Finish(Window.To);
  Lanes.Finish();
  Host.Kill();
  const standin::MixLevels Levels = standin::TakeMixLevels();
  Result.MixSamples = Levels.Samples;
  Result.ClippedSamples = Levels.Clipped;
  Result.MixPeakDbfs = Levels.Peak > 0 ? 20 * std::log10(Levels.Peak / 32768.0) : -INFINITY;
  TakeFaults();
  // Whoever wrote a length ahead of the audio must have been told the truth.
  if (FramesMixed != AudioFrames(Span, Window))
    throw std::logic_error("the render mixed " + std::to_string(FramesMixed) +
                           " frames of audio where " + std::to_string(AudioFrames(Span, Window)) +
                           " were due");
  return Result;
}

}  // namespace gearwind
