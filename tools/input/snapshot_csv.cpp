/*
 * Collects the rows of a recorded flight's CSV into a stream, refusing a text with no row, and
 * writes a stream back as the same CSV.
 */
#include "tools/input/snapshot_csv.h"

#include "tools/input/input_error.h"
#include "tools/input/scenario.h"
#include "tools/input/text_input.h"

namespace gearwind {

SnapshotStream ParseSnapshotCsv(std::string_view Text, const std::string& FileName,
                                std::vector<std::string>* Notes) {
  host::SnapshotReader Reader(Text, FileName);
  if (!Reader.HasRows())
    throw InputError(FileName, 0, Reader.NoRows() + "; there is no update to render");
  SnapshotStream Stream;
  for (Snapshot Row; Reader.Next(Row);) Stream.push_back(Row);
  if (Notes && !Reader.Note().empty()) Notes->push_back(Reader.Note());
  return Stream;
}

void AppendSnapshotCsvRow(std::string& Out, const Snapshot& Shot) {
  // The order here must match the columns the header names: time, tick, airspeed, lever, position.
  for (double Value : {Shot.Time, Shot.Tick, Shot.Airspeed, Shot.Lever, Shot.Position}) {
    Out += FormatNumber(Value);
    Out += ',';
  }
  // Turns the comma after the fifth number into the line end.
  Out.back() = '\n';
}

std::string FormatSnapshotCsv(const SnapshotStream& Stream) {
  std::string Out(SnapshotCsvHeader);
  Out += '\n';
  for (const Snapshot& Shot : Stream) AppendSnapshotCsvRow(Out, Shot);
  return Out;
}

}  // namespace gearwind
