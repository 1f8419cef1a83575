#include "tools/input/snapshot_csv.h"

#include "tools/input/input_error.h"
#include "tools/input/scenario.h"
#include "tools/input/text_input.h"

namespace gearwind {

SnapshotStream ParseSnapshotCsv(std::string_view Text, const std::string& FileName) {
  host::SnapshotReader Reader(Text, FileName);
  SnapshotStream Stream;
  for (Snapshot Row; Reader.Next(Row);) Stream.push_back(Row);
  return Stream;
}

void AppendSnapshotCsvRow(std::string& Out, const Snapshot& Shot) {
  for (double Value : {Shot.Time, Shot.Tick, Shot.Airspeed, Shot.Lever, Shot.Position}) {
    Out += FormatNumber(Value);
    Out += ',';
  }
  Out.back() = '\n';
}

std::string FormatSnapshotCsv(const SnapshotStream& Stream) {
  std::string Out(SnapshotCsvHeader);
  Out += '\n';
  for (const Snapshot& Shot : Stream) AppendSnapshotCsvRow(Out, Shot);
  return Out;
}

}  // namespace gearwind
