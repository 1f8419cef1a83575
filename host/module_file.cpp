#include "host/module_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstring>
#include <string>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace host {

namespace {

// What a file of this type is, when it is not a regular file.
std::string KindProblem(unsigned Mode) {
  if (S_ISREG(Mode)) return "";
  if (S_ISDIR(Mode)) return "it is a folder, not a file";
#if defined(S_ISFIFO)
  if (S_ISFIFO(Mode)) return "it is a named pipe, not a file";
#endif
  if (S_ISCHR(Mode)) return "it is a character device, not a file";
#if defined(S_ISBLK)
  if (S_ISBLK(Mode)) return "it is a block device, not a file";
#endif
#if defined(S_ISSOCK)
  if (S_ISSOCK(Mode)) return "it is a socket, not a file";
#endif
  return "it is not a regular file";
}

std::string StatusProblem(int Error) {
  if (Error == ENOENT || Error == ENOTDIR) return "no such file";
  return std::string("cannot be read (") + std::strerror(Error) + ")";
}

}  // namespace

#if !defined(_WIN32)

std::string OpenModuleFile(const std::string& Path, int& Descriptor) {
  Descriptor = -1;
  struct stat Status {};
  if (::stat(Path.c_str(), &Status) != 0) return StatusProblem(errno);
  if (std::string Problem = KindProblem(Status.st_mode); !Problem.empty()) return Problem;
  // Should a pipe or a device take the file's place after the look, the
  // open does not wait for a writer or a device: it is told apart below.
  const int Opened = ::open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (Opened < 0) return StatusProblem(errno);
  if (::fstat(Opened, &Status) != 0) {
    const int Error = errno;
    ::close(Opened);
    return StatusProblem(Error);
  }
  if (std::string Problem = KindProblem(Status.st_mode); !Problem.empty()) {
    ::close(Opened);
    return Problem;
  }
  Descriptor = Opened;
  return "";
}

std::string ModuleFileProblem(const std::string& Path) {
  int Descriptor = -1;
  std::string Problem = OpenModuleFile(Path, Descriptor);
  if (Descriptor >= 0) ::close(Descriptor);
  return Problem;
}

#else

std::string ModuleFileProblem(const std::string& Path) {
  struct _stat64 Status {};
  if (::_stat64(Path.c_str(), &Status) != 0) return StatusProblem(errno);
  return KindProblem(Status.st_mode);
}

#endif

}  // namespace host
