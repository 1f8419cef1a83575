// The stand-in's file writing: folders and new files made with the Windows
// calls and error codes, over POSIX descriptors.
//
// What it offers is what a gauge that writes a log needs, and no more:
// CreateFileA makes a new file for writing (CREATE_NEW with GENERIC_WRITE),
// never opening or truncating anything that exists, so no call here can
// touch a file, a device or a named pipe that was there before. Names are
// resolved as the file layer resolves them (see file_names.cpp). Every
// other disposition, access or option is refused with
// ERROR_INVALID_PARAMETER rather than half done.
//
// Injected failures: CreateDirectory and CreateFile stand for a folder that
// may not be written, WriteFile and WriteFileShort for a full disk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <unordered_set>

#include "platform/posix/internal.h"

namespace {

using standin::Call;
using standin::internal::SetLastError;
using standin::internal::ShouldFail;

DWORD LastError = 0;

struct WrittenFile {
  int Descriptor = -1;
};

// Handles are the addresses of live records; anything else is refused
// rather than dereferenced.
std::unordered_set<WrittenFile*>& LiveHandles() {
  static std::unordered_set<WrittenFile*> Handles;
  return Handles;
}

WrittenFile* FileOf(HANDLE Handle) {
  auto* File = static_cast<WrittenFile*>(Handle);
  return LiveHandles().count(File) != 0 ? File : nullptr;
}

DWORD ErrorOf(int Errno) {
  switch (Errno) {
    case EEXIST:
      return ERROR_FILE_EXISTS;
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
      return ERROR_PATH_NOT_FOUND;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return ERROR_DISK_FULL;
    default:
      return ERROR_ACCESS_DENIED;
  }
}

BOOL Fail(DWORD Error) {
  SetLastError(Error);
  return FALSE;
}

HANDLE Refuse(DWORD Error) {
  SetLastError(Error);
  return INVALID_HANDLE_VALUE;
}

}  // namespace

namespace standin {

int OpenFileHandles() {
  return static_cast<int>(LiveHandles().size());
}

namespace internal {
void SetLastError(DWORD Error) {
  LastError = Error;
}
}  // namespace internal

}  // namespace standin

DWORD GetLastError() {
  return LastError;
}

BOOL CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes) {
  if (lpSecurityAttributes != nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (ShouldFail(Call::CreateDirectory)) return Fail(ERROR_ACCESS_DENIED);
  standin::internal::NewEntryName Name;
  if (!standin::internal::ResolveNewEntry(lpPathName, Name)) return Fail(ERROR_PATH_NOT_FOUND);
  if (!Name.Existing.empty()) return Fail(ERROR_ALREADY_EXISTS);
  if (::mkdir((Name.Folder + "/" + Name.Leaf).c_str(), 0777) != 0)
    return Fail(errno == EEXIST ? ERROR_ALREADY_EXISTS : ErrorOf(errno));
  return TRUE;
}

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD /*dwShareMode*/,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
  // Sharing has no meaning here: nothing else in the process opens the file.
  if (dwDesiredAccess != GENERIC_WRITE || dwCreationDisposition != CREATE_NEW ||
      (dwFlagsAndAttributes != 0 && dwFlagsAndAttributes != FILE_ATTRIBUTE_NORMAL) ||
      lpSecurityAttributes != nullptr || hTemplateFile != nullptr)
    return Refuse(ERROR_INVALID_PARAMETER);
  if (ShouldFail(Call::CreateFile)) return Refuse(ERROR_ACCESS_DENIED);
  standin::internal::NewEntryName Name;
  if (!standin::internal::ResolveNewEntry(lpFileName, Name)) return Refuse(ERROR_PATH_NOT_FOUND);
  if (!Name.Existing.empty()) return Refuse(ERROR_FILE_EXISTS);
  // O_EXCL with O_CREAT makes the file or fails; it follows no link.
  const int Descriptor = ::open((Name.Folder + "/" + Name.Leaf).c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (Descriptor < 0) return Refuse(ErrorOf(errno));
  auto* File = new WrittenFile{Descriptor};
  LiveHandles().insert(File);
  return File;
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
               LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped) {
  if (lpNumberOfBytesWritten != nullptr) *lpNumberOfBytesWritten = 0;
  WrittenFile* File = FileOf(hFile);
  if (File == nullptr) return Fail(ERROR_INVALID_HANDLE);
  if (lpNumberOfBytesWritten == nullptr || lpOverlapped != nullptr ||
      (lpBuffer == nullptr && nNumberOfBytesToWrite > 0))
    return Fail(ERROR_INVALID_PARAMETER);
  if (ShouldFail(Call::WriteFile)) return Fail(ERROR_DISK_FULL);
  DWORD Count = nNumberOfBytesToWrite;
  if (ShouldFail(Call::WriteFileShort)) Count /= 2;
  const char* From = static_cast<const char*>(lpBuffer);
  DWORD Done = 0;
  while (Done < Count) {
    const ssize_t Wrote = ::write(File->Descriptor, From + Done, Count - Done);
    if (Wrote < 0) {
      if (errno == EINTR) continue;
      *lpNumberOfBytesWritten = Done;
      return Fail(ErrorOf(errno));
    }
    Done += static_cast<DWORD>(Wrote);
  }
  *lpNumberOfBytesWritten = Done;
  return TRUE;
}

BOOL CloseHandle(HANDLE hObject) {
  WrittenFile* File = FileOf(hObject);
  if (File == nullptr) return Fail(ERROR_INVALID_HANDLE);
  LiveHandles().erase(File);
  const int Closed = ::close(File->Descriptor);
  const int Error = errno;
  delete File;
  // The handle is gone either way, as on Windows.
  if (Closed != 0 && Error != EINTR) return Fail(ErrorOf(Error));
  return TRUE;
}
