// A render is a session fed every snapshot of the flight, up to the
// window's end.
#include "tools/render/render.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "platform/posix/standin.h"
#include "sound/voices.h"
#include "tools/input/text_input.h"

namespace gearwind {

namespace {

std::string NormalisedName(const std::string& Name) {
  std::string Out;
  for (char C : Name)
    Out += C == '\\' ? '/' : static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  return Out;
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
  Options.Joins = Run.Joins;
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

struct SteppedRender::Impl {
  Impl(const FlightSpan& Flown, SnapshotFeed Fed, const std::filesystem::path& Module,
       const RenderOptions& Given)
      : Span(Flown),
        Feed(std::move(Fed)),
        Options(WithWindow(Flown, Given)),
        Window(*Options.Window),
        Session(Module, Options, Flown.Start),
        Join(Options.Joins.begin()) {}

  static RenderOptions WithWindow(const FlightSpan& Span, const RenderOptions& Given) {
    RenderOptions Options = Given;
    Options.Window = Given.Window ? *Given.Window : WindowOf(Span);
    return Options;
  }

  // The time on the snapshots' axis of the window's audio frame Frame.
  double TimeOfFrame(std::uint64_t Frame) const {
    return Window.From + static_cast<double>(Frame) / standin::OutputRate;
  }

  void RunUpdate() {
    // A new install of a recorded flight: the gauge killed and installed
    // again where the file before ends, before the file's first update.
    for (; Join != Options.Joins.end() && Join->Update <= Index; ++Join) {
      if (Join->Update != Index || Join->Kind == JoinKind::GoesOn) continue;
      Session.AdvanceTo(Shot.Time);
      if (Join->Kind == JoinKind::FreshModule)
        Session.Reload();
      else
        Session.Reinstall();
    }
    Session.Update(Shot);
    if (Options.Progress && (Index % 64 == 0 || Index + 1 == Span.Updates))
      Options.Progress(Index + 1, Span.Updates);
    ++Index;
    Waiting = false;
  }

  void Finish() {
    Session.Finish(Window.To);
    Done = true;
    // Whoever wrote a length ahead of the audio must have been told the truth.
    if (Session.FramesMixed() != AudioFrames(Span, Window))
      throw std::logic_error("the render mixed " + std::to_string(Session.FramesMixed()) +
                             " frames of audio where " + std::to_string(AudioFrames(Span, Window)) +
                             " were due");
  }

  FlightSpan Span;
  SnapshotFeed Feed;
  RenderOptions Options;
  RenderWindow Window;
  RenderSession Session;
  std::vector<FlightJoin>::const_iterator Join;
  Snapshot Shot;
  std::size_t Index = 0;
  bool Waiting = false;  // Shot is read and its update still to run
  bool Drained = false;  // the feed has run out, or reached the window's end
  bool Done = false;
};

SteppedRender::SteppedRender(const FlightSpan& Span, SnapshotFeed Feed,
                             const std::filesystem::path& Module, const RenderOptions& Options)
    : P(std::make_unique<Impl>(Span, std::move(Feed), Module, Options)) {}

SteppedRender::~SteppedRender() = default;

bool SteppedRender::Step(std::uint64_t Frames) {
  Impl& R = *P;
  if (R.Done) return false;
  const std::uint64_t Target = R.Session.FramesMixed() + Frames;
  while (R.Session.FramesMixed() < Target) {
    if (!R.Waiting && !R.Drained) {
      R.Waiting = R.Feed(R.Shot);
      // Past the window there is nothing left to deliver.
      if (R.Waiting && R.Shot.Time >= R.Window.To) R.Waiting = false;
      R.Drained = !R.Waiting;
    }
    const double Next = R.Waiting ? R.Shot.Time : R.Window.To;
    // A stretch that ends before the next update, or before the end, mixes
    // up to its own end only: the device mixes the same frames either way.
    const double Until = R.TimeOfFrame(Target);
    if (Until < Next && Until > R.Window.From) {
      R.Session.AdvanceTo(Until);
      return true;
    }
    if (!R.Waiting) {
      R.Finish();
      return false;
    }
    R.RunUpdate();
  }
  return true;
}

RenderResult& SteppedRender::Result() {
  return P->Session.Result();
}

RenderResult RenderFeed(const FlightSpan& Span, const SnapshotFeed& Feed,
                        const std::filesystem::path& Module, const RenderOptions& Given) {
  SteppedRender Render(Span, Feed, Module, Given);
  while (Render.Step(std::numeric_limits<std::uint64_t>::max() / 2)) {
  }
  return std::move(Render.Result());
}

}  // namespace gearwind
