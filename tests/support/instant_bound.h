// The wall-clock bound for a step that must be worked out, not walked or
// waited through: skipping a trillion frames of sound, refusing a clock of
// 1e14 seconds, simulating ten hours without sleeping them. Walked or
// waited, each takes hours, so this is no speed figure and the bound can be
// wide: two busy cores under the sanitizers or Wine's start-up never reach
// it, and only a step that walks or waits does.
#pragma once

#include <chrono>

namespace test_support {

inline constexpr std::chrono::seconds InstantBound{20};

}  // namespace test_support
