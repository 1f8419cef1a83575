// Which sound slot a stand-in buffer belongs to, told by the file it was
// filled from, as the module names it (gauge_folder's names, not the
// module's table, so that a renamed file shows as a silent slot). Native
// only, as the stand-in.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "platform/posix/standin.h"
#include "tests/support/gauge_folder.h"

namespace test_support {

// The slot (1 to 15) whose file Source is; 0 for any other.
inline int SlotOfSource(const std::string& Source) {
  for (int Slot = 1; Slot <= gauge_folder::SlotCount; ++Slot)
    if (Source == gauge_folder::ModuleName(Slot)) return Slot;
  return 0;
}

// Buffer serials to slots, learnt while the buffers are alive and kept after
// they go, so that the calls of a trace can still be told apart.
struct BufferSlots {
  std::map<std::uint32_t, int> Slots;

  // Learns the buffer Serial if it is alive; its slot, or 0.
  int Learn(std::uint32_t Serial) {
    for (const standin::BufferInfo& B : standin::LiveBuffers())
      if (B.Serial == Serial) return Slots[Serial] = SlotOfSource(B.Source);
    return 0;
  }
  // The slot of a buffer learnt before; 0 for one never learnt.
  int Of(std::uint32_t Serial) const {
    const auto Found = Slots.find(Serial);
    return Found == Slots.end() ? 0 : Found->second;
  }
};

}  // namespace test_support
