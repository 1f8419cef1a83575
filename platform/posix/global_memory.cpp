// The stand-in's global memory: fixed blocks only, which is all the module
// asks for. A fixed block's handle is its address, as on Windows.
//
// Blocks are tracked so that the live count is exact and a handle that is
// not a live block is refused, not freed: a double free shows up as a failed
// GlobalFree and a count that does not come back to zero.
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "platform/posix/internal.h"

namespace {

// GMEM_ZEROINIT: the one modifier of a fixed block that means something here.
constexpr UINT ZeroInit = 0x0040;

std::unordered_set<void*>& LiveBlocks() {
  static std::unordered_set<void*> Blocks;
  return Blocks;
}

}  // namespace

HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes) {
  if (standin::internal::ShouldFail(standin::Call::GlobalAlloc)) return nullptr;
  if ((uFlags & ~ZeroInit) != GMEM_FIXED) return nullptr;  // movable blocks are not offered
  // A block of 0 bytes is still a distinct block, as on Windows.
  void* Block = (uFlags & ZeroInit) != 0 ? std::calloc(dwBytes == 0 ? 1 : dwBytes, 1)
                                         : std::malloc(dwBytes == 0 ? 1 : dwBytes);
  if (Block == nullptr) return nullptr;
  LiveBlocks().insert(Block);
  standin::internal::CountBlock(+1);
  return Block;
}

// Null on success; the handle itself when it is not a live block.
HGLOBAL GlobalFree(HGLOBAL hMem) {
  if (hMem == nullptr) return nullptr;
  if (LiveBlocks().erase(hMem) == 0) return hMem;
  std::free(hMem);
  standin::internal::CountBlock(-1);
  return nullptr;
}
