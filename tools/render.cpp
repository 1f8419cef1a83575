// A render is a session fed every snapshot of the flight.
#include "tools/render.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <stdexcept>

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
  std::uint64_t FramesMixed = 0;
  const AudioSink Counted = [&Audio, &FramesMixed](const std::int16_t* Samples,
                                                   std::size_t Frames) {
    FramesMixed += Frames;
    if (Audio) Audio(Samples, Frames);
  };
  RenderSession Session(Module, Counted, Run.Snapshots.front().Time, Beside);
  const std::size_t Total = Run.Snapshots.size();
  for (std::size_t I = 0; I < Total; ++I) {
    Session.Update(Run.Snapshots[I], Watch);
    if (Progress && (I % 64 == 0 || I + 1 == Total)) Progress(I + 1, Total);
  }
  Session.Finish(FlightEnd(Run));
  // Whoever wrote a length ahead of the audio must have been told the truth.
  if (FramesMixed != AudioFrames(Run))
    throw std::logic_error("the render mixed " + std::to_string(FramesMixed) +
                           " frames of audio where " + std::to_string(AudioFrames(Run)) +
                           " were due");
  return std::move(Session.Result());
}

}  // namespace gearwind
