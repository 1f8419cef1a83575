// One update's worth of host values, as the tool feeds them to the gauge,
// with the simulated time at which the host delivers them. The host
// stand-in's own record, so that a stream goes to it as it is.
#pragma once

#include <vector>

#include "host/snapshots.h"

namespace gearwind {

using Snapshot = host::Snapshot;
using SnapshotStream = std::vector<Snapshot>;

}  // namespace gearwind
