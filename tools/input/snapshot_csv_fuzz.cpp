// libFuzzer target for the snapshot CSV reader as the tool uses it: any
// bytes either parse or are refused with an InputError that names the file,
// and what parses is a non-empty stream whose times are finite and never go
// back, and which, written out again with every digit, reads back bit for
// bit (so no number is read inexactly).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "tools/input/input_error.h"
#include "tools/input/scenario.h"
#include "tools/input/snapshot_csv.h"

namespace {

void AppendNumber(std::string& Out, double Value) {
  if (std::isnan(Value)) {
    Out += "nan";
  } else if (std::isinf(Value)) {
    Out += Value > 0 ? "inf" : "-inf";
  } else {
    char Text[40];
    std::snprintf(Text, sizeof Text, "%.17g", Value);
    Out += Text;
  }
}

// Equal as the gauge would see them: bit for bit, any NaN matching any NaN.
bool Same(double A, double B) {
  if (std::isnan(A) || std::isnan(B)) return std::isnan(A) && std::isnan(B);
  return std::memcmp(&A, &B, sizeof A) == 0;
}

void CheckReadsBack(const gearwind::SnapshotStream& Stream) {
  std::string Again(gearwind::SnapshotCsvHeader);
  Again += '\n';
  for (const gearwind::Snapshot& S : Stream) {
    for (double Value : {S.Time, S.Tick, S.Airspeed, S.Lever, S.Position}) {
      AppendNumber(Again, Value);
      Again += ',';
    }
    Again.back() = '\n';
  }
  gearwind::SnapshotStream Read;
  try {
    Read = gearwind::ParseSnapshotCsv(Again, "again.csv");
  } catch (const gearwind::InputError&) {
    __builtin_trap();  // refused what it had just accepted
  }
  if (Read.size() != Stream.size()) __builtin_trap();
  for (std::size_t K = 0; K < Stream.size(); ++K) {
    const gearwind::Snapshot& A = Stream[K];
    const gearwind::Snapshot& B = Read[K];
    if (!Same(A.Time, B.Time) || !Same(A.Tick, B.Tick) || !Same(A.Airspeed, B.Airspeed) ||
        !Same(A.Lever, B.Lever) || !Same(A.Position, B.Position))
      __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const std::string_view Text(reinterpret_cast<const char*>(Data), Size);
  gearwind::SnapshotStream Stream;
  try {
    Stream = gearwind::ParseSnapshotCsv(Text, "fuzz.csv");
  } catch (const gearwind::InputError& Error) {
    if (!std::string_view(Error.what()).starts_with("fuzz.csv:")) __builtin_trap();
    return 0;
  }
  if (Stream.empty()) __builtin_trap();
  for (std::size_t K = 0; K < Stream.size(); ++K) {
    if (!std::isfinite(Stream[K].Time)) __builtin_trap();
    if (K > 0 && Stream[K].Time < Stream[K - 1].Time) __builtin_trap();
  }
  CheckReadsBack(Stream);
  return 0;
}
