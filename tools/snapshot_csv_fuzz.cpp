// Fuzz target for the snapshot CSV reader: whatever the text, it either
// gives a stream that keeps the format's promises or refuses with an
// InputError that names the file; no other exception, no crash, no
// undefined behaviour. An accepted stream written out again with every
// digit reads back bit for bit, so no number is read inexactly.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "tools/input_error.h"
#include "tools/scenario.h"
#include "tools/snapshot_csv.h"

namespace {

constexpr const char* FileName = "fuzz.csv";

void Check(bool Holds) {
  if (!Holds) __builtin_trap();
}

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

void CheckStream(const gearwind::SnapshotStream& Stream) {
  Check(!Stream.empty());
  std::string Again(gearwind::SnapshotCsvHeader);
  Again += '\n';
  for (std::size_t K = 0; K < Stream.size(); ++K) {
    const gearwind::Snapshot& S = Stream[K];
    Check(std::isfinite(S.Time) && S.Time >= 0 && (K == 0 || S.Time >= Stream[K - 1].Time));
    for (double Value : {S.Time, S.Tick, S.Airspeed, S.Lever, S.Position}) {
      AppendNumber(Again, Value);
      Again += ',';
    }
    Again.back() = '\n';
  }
  Check(Stream.back().Time - Stream.front().Time <= gearwind::MaxScenarioSeconds);
  Check(std::isfinite(gearwind::StreamEnd(Stream)));

  gearwind::SnapshotStream Read;
  try {
    Read = gearwind::ParseSnapshotCsv(Again, FileName);
  } catch (const gearwind::InputError&) {
    Check(false);  // the reader refused what it had just accepted
  }
  Check(Read.size() == Stream.size());
  for (std::size_t K = 0; K < Stream.size(); ++K) {
    const gearwind::Snapshot& A = Stream[K];
    const gearwind::Snapshot& B = Read[K];
    Check(Same(A.Time, B.Time) && Same(A.Tick, B.Tick) && Same(A.Airspeed, B.Airspeed) &&
          Same(A.Lever, B.Lever) && Same(A.Position, B.Position));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const std::string_view Text(reinterpret_cast<const char*>(Data), Size);
  try {
    CheckStream(gearwind::ParseSnapshotCsv(Text, FileName));
  } catch (const gearwind::InputError& Error) {
    Check(std::string_view(Error.what()).starts_with(std::string(FileName) + ":"));
  }
  return 0;
}
