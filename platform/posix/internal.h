// Shared by the stand-in platform's own sources; not part of its interface.
#pragma once

#include "platform/posix/standin.h"

namespace standin::internal {

// True when an injected failure is due for this use of the call; counts the
// use either way.
bool ShouldFail(Call Which);

// Live-object bookkeeping, kept by each part of the stand-in.
void CountFileOpened(int Delta);
void CountBlock(int Delta);
void CountDevice(int Delta);
void CountBuffer(int Delta);
void CountFileBytes(std::uint64_t Bytes);

// The name passed to the last successful mmioOpenA, to label new buffers.
const std::string& LastOpenedFile();
void SetLastOpenedFile(const char* Name);

}  // namespace standin::internal
