// Fuzz target for the scenario reader: whatever the text, it either gives a
// plan that keeps its own promises or refuses with an InputError that names
// the file; no other exception, no crash, no undefined behaviour. A plan it
// accepts must turn into a stream of finite host values in time order.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tools/input_error.h"
#include "tools/scenario.h"

namespace {

constexpr const char* FileName = "fuzz.scn";

// Deriving is linear in the updates; a long plan at a high rate says
// nothing more than a short one and would only slow the search down.
constexpr double MaxDerivedUpdates = 200000;

void Check(bool Holds) {
  if (!Holds) __builtin_trap();
}

void CheckPlan(const gearwind::Scenario& Plan) {
  Check(Plan.Rate > 0 && Plan.Rate <= gearwind::MaxUpdateRate);
  Check(Plan.Travel > 0 && std::isfinite(Plan.Travel));
  Check(std::isfinite(Plan.FirstTick));
  Check(Plan.End > 0 && Plan.End <= gearwind::MaxScenarioSeconds);
  double Previous = 0.0;
  for (const gearwind::ScenarioEvent& Event : Plan.Events) {
    Check(Event.Time >= Previous && Event.Time < Plan.End);
    Check(std::isfinite(Event.Value));
    Previous = Event.Time;
  }
  if (Plan.Rate * Plan.End > MaxDerivedUpdates) return;

  const gearwind::SnapshotStream Stream = gearwind::DeriveSnapshots(Plan);
  for (std::size_t K = 0; K < Stream.size(); ++K) {
    const gearwind::Snapshot& S = Stream[K];
    Check(S.Time < Plan.End && (K == 0 || S.Time > Stream[K - 1].Time));
    Check(S.Tick == Plan.FirstTick + static_cast<double>(K));
    Check(std::isfinite(S.Airspeed) && std::isfinite(S.Position));
    Check(S.Lever >= 0 && S.Lever <= 16383);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const std::string_view Text(reinterpret_cast<const char*>(Data), Size);
  try {
    CheckPlan(gearwind::ParseScenario(Text, FileName));
  } catch (const gearwind::InputError& Error) {
    Check(std::string_view(Error.what()).starts_with(std::string(FileName) + ":"));
  }
  return 0;
}
