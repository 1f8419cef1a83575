/*
 * Parses snapshot CSV through the host's reader, passes its errors on as InputError with the same
 * message, and bounds the time span.
 */
#include "tools/snapshot_csv.h"

#include <sstream>

#include "tools/input_error.h"
#include "tools/scenario.h"
#include "tools/text_input.h"

namespace gearwind {

SnapshotStream ParseSnapshotCsv(std::string_view Text, const std::string& FileName) {
  std::istringstream In{std::string(Text)};
  SnapshotStream Stream;
  try {
    Stream = host::ParseSnapshots(In, FileName);
  } catch (const host::SnapshotError& Error) {
    throw InputError(Error.what());
  }
  // Needs at least one row, since front and back are undefined on an empty stream. Exactly 10800
  // seconds still passes.
  if (Stream.back().Time - Stream.front().Time > MaxScenarioSeconds)
    throw InputError(FileName, 0,
                     "the rows span more than " + FormatNumber(MaxScenarioSeconds) +
                         " seconds; a render covers that much at most");
  return Stream;
}

}  // namespace gearwind
