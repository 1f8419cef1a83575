// The raw stream of snapshots, as a recorded flight gives it: CSV with the
// header "time,tick,airspeed,lever,position" and one row per update. The
// host stand-in owns the format and its reader; this puts the reader's
// complaints into the tool's own kind of input error.
#pragma once

#include <string>
#include <string_view>

#include "tools/snapshot.h"

namespace gearwind {

// Throws InputError naming FileName and the line of the first mistake.
SnapshotStream ParseSnapshotCsv(std::string_view Text, const std::string& FileName);

}  // namespace gearwind
