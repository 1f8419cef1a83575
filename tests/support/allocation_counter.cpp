/*
 * Replaces the global operator new and delete with malloc and free, tallying requests from all
 * threads between Start and Stop.
 */
#include "tests/support/allocation_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<bool> Counting{false};
std::atomic<long> Count{0};
}  // namespace

namespace allocation_counter {
void Start() {
  // Zeroed before counting begins, so the reset cannot wipe out a counted allocation.
  Count = 0;
  Counting = true;
}
long Stop() {
  Counting = false;
  return Count;
}
}  // namespace allocation_counter

void* operator new(std::size_t Size) {
  if (Counting) ++Count;
  // malloc(0) may return null, which would throw here, so size 0 requests 1 byte.
  if (void* P = std::malloc(Size ? Size : 1)) return P;
  throw std::bad_alloc();
}
void* operator new[](std::size_t Size) {
  if (Counting) ++Count;
  if (void* P = std::malloc(Size ? Size : 1)) return P;
  throw std::bad_alloc();
}
void operator delete(void* P) noexcept {
  std::free(P);
}
void operator delete[](void* P) noexcept {
  std::free(P);
}
void operator delete(void* P, std::size_t) noexcept {
  std::free(P);
}
void operator delete[](void* P, std::size_t) noexcept {
  std::free(P);
}
