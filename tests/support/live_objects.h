// The check that a run left nothing of the stand-in platform alive: no
// device, no buffer, no open file, no global block. Native only, as the
// stand-in.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/posix/standin.h"

namespace test_support {

inline std::string DescribeLive(const standin::LiveCounts& L) {
  return std::to_string(L.Devices) + " devices, " + std::to_string(L.Buffers) + " buffers, " +
         std::to_string(L.OpenFiles) + " open files, " + std::to_string(L.GlobalBlocks) +
         " global blocks";
}

// EXPECT_TRUE(NothingLeftAlive()) names what is still alive when it fails.
inline ::testing::AssertionResult NothingLeftAlive() {
  const standin::LiveCounts L = standin::Live();
  if (L.Devices == 0 && L.Buffers == 0 && L.OpenFiles == 0 && L.GlobalBlocks == 0)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "still alive: " << DescribeLive(L);
}

}  // namespace test_support
