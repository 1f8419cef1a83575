// libFuzzer target for the scenario reader: any bytes either parse or are
// refused with an InputError, and whatever parses derives a stream whose
// updates step on in time and tick (by exactly one for whole ticks), and
// carry finite values.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tools/input/input_error.h"
#include "tools/input/scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const std::string_view Text(reinterpret_cast<const char*>(Data), Size);
  gearwind::Scenario Plan;
  try {
    Plan = gearwind::ParseScenario(Text, "fuzz.scn");
  } catch (const gearwind::InputError& Error) {
    // A refusal must send the user to the file, and to the line where there is one.
    if (!std::string_view(Error.what()).starts_with("fuzz.scn:")) __builtin_trap();
    return 0;
  }
  // Long scenarios are valid but slow to derive; their shape is the same.
  if (Plan.End * Plan.Rate > 20000) return 0;
  const gearwind::SnapshotStream Stream = gearwind::DeriveSnapshots(Plan);
  if (Stream.empty()) __builtin_trap();
  for (std::size_t K = 0; K < Stream.size(); ++K) {
    const auto& S = Stream[K];
    if (K > 0 && !(S.Time > Stream[K - 1].Time)) __builtin_trap();
    if (S.Time >= Plan.End) __builtin_trap();
    if (S.Tick != Plan.FirstTick + static_cast<double>(K)) __builtin_trap();
    // Whole ticks step by exactly one; ticks with a fraction are rounded,
    // but never stall.
    if (K > 0 && !(S.Tick > Stream[K - 1].Tick)) __builtin_trap();
    if (K > 0 && std::trunc(Plan.FirstTick) == Plan.FirstTick && S.Tick - Stream[K - 1].Tick != 1.0)
      __builtin_trap();
    if (!std::isfinite(S.Airspeed) || !std::isfinite(S.Position)) __builtin_trap();
    if (S.Lever < 0 || S.Lever > 16383) __builtin_trap();
  }
  return 0;
}
