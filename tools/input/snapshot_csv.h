// The raw stream of snapshots, as a recorded flight gives it: CSV with a
// header naming the columns time, tick, airspeed, lever and position, and
// one row per update. The host stand-in owns the format and its reader;
// the tool collects the rows of a render and holds them to its own limit.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/snapshots.h"
#include "tools/input/snapshot.h"

namespace gearwind {

using host::SnapshotCsvHeader;

// Throws InputError naming FileName and the line of the first mistake, and
// for a text with no row. A last row cut short is left out, and what was
// said of it goes to Notes, if given.
SnapshotStream ParseSnapshotCsv(std::string_view Text, const std::string& FileName,
                                std::vector<std::string>* Notes = nullptr);

// The CSV of a stream: the header, then each number in the shortest form that
// reads back as exactly the value.
std::string FormatSnapshotCsv(const SnapshotStream& Stream);
// One row of it, with its line end, added to Out.
void AppendSnapshotCsvRow(std::string& Out, const Snapshot& Shot);

}  // namespace gearwind
