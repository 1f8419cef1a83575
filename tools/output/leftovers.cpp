// The registry is a fixed table of paths, so that a signal handler can walk
// it without allocating or locking: a slot is claimed by one atomic step,
// filled, then marked live; the handler reads only live slots.
#include "tools/output/leftovers.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <set>
#include <stdexcept>
#include <system_error>

#if defined(__linux__)
#include <sys/syscall.h>
#endif

namespace gearwind {

namespace fs = std::filesystem;

namespace {

constexpr int SlotCount = 128;
constexpr int Free = 0, Filling = 1, Live = 2;

struct Slot {
  std::atomic<int> State{Free};
  LeftoverKind Kind = LeftoverKind::File;
  char Path[PATH_MAX] = {};
};

Slot Slots[SlotCount];

// What names a scratch folder starts with; the PID and mkdtemp's six
// characters follow.
constexpr std::string_view ScratchPrefix = "gearwind-";
constexpr std::string_view PartialRole = ".partial-";

bool AllDigits(std::string_view Text) {
  if (Text.empty() || Text.size() > 9 || Text.front() == '0') return false;
  for (char C : Text)
    if (C < '0' || C > '9') return false;
  return true;
}

pid_t NumberOf(std::string_view Digits) {
  pid_t Value = 0;
  for (char C : Digits) Value = Value * 10 + (C - '0');
  return Value;
}

bool IsNameCharacter(char C) {
  return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9');
}

#if defined(__linux__)
struct DirectoryEntry {
  ino64_t Inode;
  off64_t Next;
  unsigned short Length;
  unsigned char Type;
  char Name[1];
};

// Removes what Folder holds; true when it removed anything. Depth bounds
// the stack a signal handler uses.
bool RemoveContents(int Folder, int Depth) {
  alignas(8) char Block[2048];
  bool Removed = false;
  for (;;) {
    const long Got = syscall(SYS_getdents64, Folder, Block, sizeof Block);
    if (Got <= 0) return Removed;
    for (long At = 0; At < Got;) {
      const auto* Entry = reinterpret_cast<const DirectoryEntry*>(Block + At);
      At += Entry->Length;
      const char* Name = Entry->Name;
      if (std::strcmp(Name, ".") == 0 || std::strcmp(Name, "..") == 0) continue;
      bool IsFolder = Entry->Type == DT_DIR;
      if (Entry->Type == DT_UNKNOWN) {
        struct stat Info;
        IsFolder = fstatat(Folder, Name, &Info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(Info.st_mode);
      }
      if (IsFolder && Depth < 16) {
        const int Inner = openat(Folder, Name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (Inner >= 0) {
          RemoveContents(Inner, Depth + 1);
          close(Inner);
        }
        Removed |= unlinkat(Folder, Name, AT_REMOVEDIR) == 0;
      } else {
        Removed |= unlinkat(Folder, Name, 0) == 0;
      }
    }
  }
}
#endif

}  // namespace

Leftover::Leftover(const fs::path& Path, LeftoverKind Kind) {
  const std::string& Text = Path.native();
  if (Text.size() >= PATH_MAX) return;  // no such path can be made either
  for (int I = 0; I < SlotCount; ++I) {
    int Expected = Free;
    if (!Slots[I].State.compare_exchange_strong(Expected, Filling)) continue;
    std::memcpy(Slots[I].Path, Text.c_str(), Text.size() + 1);
    Slots[I].Kind = Kind;
    Slots[I].State.store(Live);
    Slot = I;
    return;
  }
  // A full table leaves this one to the command's own clearing away and to
  // the sweep at the next start.
}

Leftover& Leftover::operator=(Leftover&& Other) noexcept {
  if (this != &Other) {
    Release();
    Slot = Other.Slot;
    Other.Slot = -1;
  }
  return *this;
}

void Leftover::Release() {
  if (Slot < 0) return;
  Slots[Slot].State.store(Free);
  Slot = -1;
}

void RemoveTree(const char* Path) {
#if defined(__linux__)
  const int Folder = open(Path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (Folder < 0) return;
  // Entries removed while the folder is read may hide others from the same
  // reading; a few passes find them.
  for (int Pass = 0; Pass < 4; ++Pass) {
    lseek(Folder, 0, SEEK_SET);
    if (!RemoveContents(Folder, 0)) break;
  }
  close(Folder);
  rmdir(Path);
#else
  std::error_code Ignored;
  fs::remove_all(Path, Ignored);
#endif
}

void RemoveLeftovers() {
  for (LeftoverKind Kind : {LeftoverKind::File, LeftoverKind::Tree, LeftoverKind::EmptyFolder})
    for (int I = SlotCount - 1; I >= 0; --I) {
      Slot& Entry = Slots[I];
      if (Entry.State.load() != Live || Entry.Kind != Kind) continue;
      if (Kind == LeftoverKind::File)
        unlink(Entry.Path);
      else if (Kind == LeftoverKind::Tree)
        RemoveTree(Entry.Path);
      else
        rmdir(Entry.Path);
      Entry.State.store(Free);
    }
}

bool InScratchFolder(const fs::path& Path) {
  const std::string& Text = Path.native();
  for (const Slot& Entry : Slots) {
    if (Entry.State.load() != Live || Entry.Kind != LeftoverKind::Tree) continue;
    const std::size_t Length = std::strlen(Entry.Path);
    if (Text.size() > Length && Text.compare(0, Length, Entry.Path) == 0 && Text[Length] == '/')
      return true;
  }
  return false;
}

std::string PartialName(const fs::path& Final, const char* Role, int Serial) {
  return "." + Final.stem().string() + "." + Role + "-" + std::to_string(getpid()) + "-" +
         std::to_string(Serial) + Final.extension().string();
}

std::optional<pid_t> PartialFileOwner(const std::string& Name) {
  // "." STEM ".partial-" PID "-" SERIAL [EXT], EXT a dot and letters or digits.
  if (Name.size() < 2 || Name.front() != '.') return std::nullopt;
  const std::size_t Role = Name.rfind(PartialRole);
  if (Role == std::string::npos || Role < 2) return std::nullopt;
  const std::string_view Rest = std::string_view(Name).substr(Role + PartialRole.size());
  const std::size_t Dash = Rest.find('-');
  if (Dash == std::string_view::npos || !AllDigits(Rest.substr(0, Dash))) return std::nullopt;
  std::string_view Tail = Rest.substr(Dash + 1);
  std::size_t Digits = 0;
  while (Digits < Tail.size() && Tail[Digits] >= '0' && Tail[Digits] <= '9') ++Digits;
  if (Digits == 0 || Digits > 9) return std::nullopt;
  const std::string_view Extension = Tail.substr(Digits);
  if (!Extension.empty()) {
    if (Extension.size() < 2 || Extension.front() != '.') return std::nullopt;
    for (char C : Extension.substr(1))
      if (!IsNameCharacter(C)) return std::nullopt;
  }
  return NumberOf(Rest.substr(0, Dash));
}

std::optional<pid_t> ScratchFolderOwner(const std::string& Name) {
  // "gearwind-" PID "-" and the six characters mkdtemp put for XXXXXX.
  if (!Name.starts_with(ScratchPrefix)) return std::nullopt;
  const std::string_view Rest = std::string_view(Name).substr(ScratchPrefix.size());
  const std::size_t Dash = Rest.find('-');
  if (Dash == std::string_view::npos || !AllDigits(Rest.substr(0, Dash))) return std::nullopt;
  const std::string_view Made = Rest.substr(Dash + 1);
  if (Made.size() != 6) return std::nullopt;
  for (char C : Made)
    if (!IsNameCharacter(C)) return std::nullopt;
  return NumberOf(Rest.substr(0, Dash));
}

bool ProcessIsGone(pid_t Pid) {
  return Pid > 0 && kill(Pid, 0) != 0 && errno == ESRCH;
}

namespace {

// What a dead process of ours left at Path: its name matched, it is the
// same user's, and its process is gone. Its type (S_IFREG, S_IFDIR), or 0
// when it is none of that.
mode_t LeftByTheDead(const fs::path& Path, std::optional<pid_t> Owner) {
  if (!Owner || *Owner == getpid()) return 0;
  struct stat Info;
  if (lstat(Path.c_str(), &Info) != 0 || Info.st_uid != geteuid()) return 0;
  if (!S_ISDIR(Info.st_mode) && !S_ISREG(Info.st_mode)) return 0;
  return ProcessIsGone(*Owner) ? Info.st_mode & S_IFMT : 0;
}

}  // namespace

void SweepPartialFiles(const fs::path& Folder) {
  static std::set<fs::path> Swept;
  if (!Swept.insert(Folder).second) return;
  std::error_code Error;
  for (fs::directory_iterator It(Folder, Error), End; !Error && It != End; It.increment(Error)) {
    const std::string Name = It->path().filename().string();
    if (LeftByTheDead(It->path(), PartialFileOwner(Name)) == S_IFREG) unlink(It->path().c_str());
  }
}

namespace {

std::string ScratchTemplate(const fs::path& Temporary) {
  return (Temporary / (std::string(ScratchPrefix) + std::to_string(getpid()) + "-XXXXXX")).string();
}

}  // namespace

int MakeNamelessFile() {
  std::error_code Error;
  const fs::path Temporary = fs::temp_directory_path(Error);
  if (Error) {
    errno = Error.value();
    return -1;
  }
#if defined(O_TMPFILE)
  const int Fd = open(Temporary.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (Fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != ENOENT)) return Fd;
#endif
  // A file system that cannot make a file without a name: one with a name
  // of the scratch pattern, gone at once, swept should the process die
  // before it could go.
  std::string Template = ScratchTemplate(Temporary);
  const int Named = mkostemp(Template.data(), O_CLOEXEC);
  if (Named >= 0) unlink(Template.c_str());
  return Named;
}

namespace {

// Each step that fails says what it could not do, why, and what to do.
[[noreturn]] void ScratchFailed(const std::string& What, const std::error_code& Error,
                                const std::string& Hint) {
  throw std::runtime_error(What + " (" + Error.message() + "); " + Hint);
}

}  // namespace

ScratchFolder::ScratchFolder() {
  std::error_code Missing;
  const fs::path Temporary = fs::temp_directory_path(Missing);
  if (Missing) {
    // The variables the library looks at, in its order; /tmp when none is set.
    std::string Named = "/tmp";
    for (const char* Name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"})
      if (const char* Value = std::getenv(Name)) {
        Named = std::string(Value) + ", from " + Name;
        break;
      }
    ScratchFailed("there is no folder for scratch files at " + Named, Missing,
                  "set TMPDIR to a folder that exists and that you may write in");
  }
  static bool Swept = false;
  if (!Swept) {
    Swept = true;
    std::error_code Error;
    for (fs::directory_iterator It(Temporary, Error), End; !Error && It != End;
         It.increment(Error)) {
      const std::string Name = It->path().filename().string();
      // A folder, or the file a spool had for a moment where it could
      // not be made without a name.
      const mode_t Type = LeftByTheDead(It->path(), ScratchFolderOwner(Name));
      if (Type == S_IFDIR) RemoveTree(It->path().c_str());
      if (Type == S_IFREG) unlink(It->path().c_str());
    }
  }
  std::string Template = ScratchTemplate(Temporary);
  if (mkdtemp(Template.data()) == nullptr)
    ScratchFailed("cannot make a scratch folder in " + Temporary.string(),
                  std::error_code(errno, std::generic_category()),
                  "free some space there, or set TMPDIR to another folder");
  // As outputs' paths are judged: links followed.
  std::error_code Error;
  Where = fs::canonical(Template, Error);
  if (Error) Where = Template;
  Registered = Leftover(Where, LeftoverKind::Tree);
}

ScratchFolder::~ScratchFolder() {
  RemoveTree(Where.c_str());
  Registered.Release();
}

}  // namespace gearwind
