// A render is a session fed every snapshot of the flight.
#include "tools/render.h"

#include <algorithm>
#include <cctype>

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

std::filesystem::path DefaultModulePath() {
  std::error_code Error;
  const auto Self = std::filesystem::read_symlink("/proc/self/exe", Error);
  if (Error) return ModuleFileName;
  return Self.parent_path() / ModuleFileName;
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

RenderResult RenderFlight(const Flight& Run, const std::filesystem::path& Module,
                          const AudioSink& Audio, const ProgressHook& Progress) {
  RenderSession Session(Module, Audio, Run.Snapshots.front().Time);
  const std::size_t Total = Run.Snapshots.size();
  for (std::size_t I = 0; I < Total; ++I) {
    Session.Update(Run.Snapshots[I]);
    if (Progress && (I % 64 == 0 || I + 1 == Total)) Progress(I + 1, Total);
  }
  Session.Finish(std::max(Run.End, Run.Snapshots.back().Time));
  return std::move(Session.Result());
}

}  // namespace gearwind
