// Counts heap allocations made through operator new while counting is on,
// to show that a path allocates nothing. Link allocation_counter.cpp in.
#pragma once

namespace allocation_counter {
void Start();
long Stop();  // the allocations since Start
}  // namespace allocation_counter
