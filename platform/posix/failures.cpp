// Injected failures and live-object counters for the whole stand-in.
#include <array>

#include "platform/posix/internal.h"

namespace standin {
namespace {

struct FailurePlan {
  bool Armed = false;
  unsigned Skip = 0;
  unsigned Count = 0;  // 0: fails for ever once due
};

// QueryPerformanceCounter must stay the last enumerator of Call, since a later one would index
// past the end of Plans.
constexpr std::size_t CallKinds = static_cast<std::size_t>(Call::QueryPerformanceCounter) + 1;
std::array<FailurePlan, CallKinds> Plans;

LiveCounts Counts;
std::uint64_t BytesFromDisk = 0;
std::string LastFile;

}  // namespace

void InjectFailure(Call Which, unsigned Skip, unsigned Count) {
  // Replaces the whole plan for this call, so what was left of an earlier Skip or Count is lost.
  Plans[static_cast<std::size_t>(Which)] = FailurePlan{true, Skip, Count};
}

void ClearFailures() {
  Plans.fill(FailurePlan{});
}

LiveCounts Live() {
  return Counts;
}

std::uint64_t FileBytesRead() {
  return BytesFromDisk;
}

namespace internal {

// Each query uses up the plan: with Skip 2 and Count 1, the results are false, false, true, then
// false.
bool ShouldFail(Call Which) {
  FailurePlan& Plan = Plans[static_cast<std::size_t>(Which)];
  if (!Plan.Armed) return false;
  if (Plan.Skip > 0) {
    --Plan.Skip;
    return false;
  }
  if (Plan.Count == 0) return true;
  // Disarm on reaching 0, or the next query would read the spent count as failing for ever.
  if (--Plan.Count == 0) Plan.Armed = false;
  return true;
}

void CountFileOpened(int Delta) {
  Counts.OpenFiles += Delta;
}
void CountBlock(int Delta) {
  Counts.GlobalBlocks += Delta;
}
void CountDevice(int Delta) {
  Counts.Devices += Delta;
}
void CountBuffer(int Delta) {
  Counts.Buffers += Delta;
}
void CountFileBytes(std::uint64_t Bytes) {
  BytesFromDisk += Bytes;
}

// The reference is to LastFile itself, so a later SetLastOpenedFile changes what the caller sees.
const std::string& LastOpenedFile() {
  return LastFile;
}
void SetLastOpenedFile(const char* Name) {
  LastFile = Name ? Name : "";
}

}  // namespace internal
}  // namespace standin
