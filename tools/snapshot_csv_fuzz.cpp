// libFuzzer target for the snapshot CSV reader as the tool uses it: any
// bytes either parse or are refused with an InputError, and what parses is
// a non-empty stream whose times are finite and never go back.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tools/input_error.h"
#include "tools/snapshot_csv.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const std::string_view Text(reinterpret_cast<const char*>(Data), Size);
  gearwind::SnapshotStream Stream;
  try {
    Stream = gearwind::ParseSnapshotCsv(Text, "fuzz.csv");
  } catch (const gearwind::InputError&) {
    return 0;
  }
  if (Stream.empty()) __builtin_trap();
  for (std::size_t K = 0; K < Stream.size(); ++K) {
    if (!std::isfinite(Stream[K].Time)) __builtin_trap();
    if (K > 0 && Stream[K].Time < Stream[K - 1].Time) __builtin_trap();
  }
  return 0;
}
