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

// ---- Windows file names -----------------------------------------------------
namespace standin::internal {

// A Windows file name that is to name a new entry: the POSIX path of the
// folder it goes in, found one component at a time from the current folder
// (or from the root for a name that starts with a separator), each by its
// exact name first and then ignoring ASCII letter case; and its last
// component as given. Existing is the entry of that folder whose name equals
// the last component exactly or ignoring case, if there is one.
struct NewEntryName {
  std::string Folder;
  std::string Leaf;
  std::string Existing;  // empty: no such entry
};
// False when a folder on the way cannot be found or the name has no last
// component.
bool ResolveNewEntry(const char* Name, NewEntryName& Out);
// The POSIX path of the entry a Windows name finds, by the same rule, for
// the calls that open what is there; false when there is none.
bool ResolveExistingEntry(const char* Name, std::string& Path);

// The error GetLastError reports, set by the calls that report one.
void SetLastError(DWORD Error);

}  // namespace standin::internal
