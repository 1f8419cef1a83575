// A render is a session fed every snapshot of the flight, up to the
// window's end.
#include "tools/render/render.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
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

RenderResult RenderFeed(const FlightSpan& Span, const SnapshotFeed& Feed,
                        const std::filesystem::path& Module, const RenderOptions& Given) {
  RenderOptions Options = Given;
  Options.Window = Given.Window ? *Given.Window : WindowOf(Span);
  const RenderWindow Window = *Options.Window;
  RenderSession Session(Module, Options, Span.Start);
  const std::size_t Total = Span.Updates;
  auto Join = Options.Joins.begin();
  Snapshot Shot;
  for (std::size_t I = 0; Feed(Shot); ++I) {
    // Past the window there is nothing left to deliver.
    if (Shot.Time >= Window.To) break;
    // A new install of a recorded flight: the gauge killed and installed
    // again where the file before ends, before the file's first update.
    for (; Join != Options.Joins.end() && Join->Update <= I; ++Join) {
      if (Join->Update != I || Join->Kind == JoinKind::GoesOn) continue;
      Session.AdvanceTo(Shot.Time);
      if (Join->Kind == JoinKind::FreshModule)
        Session.Reload();
      else
        Session.Reinstall();
    }
    Session.Update(Shot);
    if (Options.Progress && (I % 64 == 0 || I + 1 == Total)) Options.Progress(I + 1, Total);
  }
  Session.Finish(Window.To);
  // Whoever wrote a length ahead of the audio must have been told the truth.
  if (Session.FramesMixed() != AudioFrames(Span, Window))
    throw std::logic_error("the render mixed " + std::to_string(Session.FramesMixed()) +
                           " frames of audio where " + std::to_string(AudioFrames(Span, Window)) +
                           " were due");
  return std::move(Session.Result());
}

}  // namespace gearwind
