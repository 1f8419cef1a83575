/*
 * Checks where a command's outputs may go, collects them in temporary files and puts them all in
 * place together or not at all. Inputs are registered first with Protect, since Add compares each
 * request only with the inputs and outputs it already knows. Add returns a target, which
 * WriteTextOutput or an OutputStream then fills: a temporary file beside the final path, or
 * standard output directly. Commit keeps a second name for each old file, renames the temporaries
 * into place and rolls back if a step fails. An uncommitted set deletes its temporaries in its
 * destructor, but bytes sent to standard output cannot be taken back.
 */
#include "tools/output/output_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "tools/output/leftovers.h"
#include "tools/output/path_text.h"
#include "tools/output/stop.h"

namespace gearwind {

namespace fs = std::filesystem;

namespace {

// More links than this on the way to a file is a loop, as the kernel counts.
constexpr int MaxLinkHops = 40;

std::string Lower(std::string Text) {
  // tolower is undefined for negative values, which a plain char holds for bytes above 127 where
  // char is signed, hence the cast to unsigned char first.
  for (char& C : Text) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  return Text;
}

// Joins the extensions for messages: three of them read ".a, .b or .c", two read ".a or .b".
std::string ExtensionList(const OutputKind& Kind) {
  std::string List;
  for (std::size_t I = 0; I < Kind.Extensions.size(); ++I)
    List += (I == 0 ? "" : I + 1 == Kind.Extensions.size() ? " or " : ", ") + Kind.Extensions[I];
  return List;
}

// The path a write to Given ends up at, links followed; it need not exist.
struct Followed {
  fs::path Final;
  bool ViaLink = false;
  fs::path LinkText;  // what the last link on the way says, for messages
  bool Exists = false;
  // Describes the file at Final only when Exists is true; after a dangling link it still holds the
  // link's own data.
  struct stat Info {};
};

// Walks the links one at a time with lstat instead of resolving the path in one call, because the
// file may not exist yet: a dangling link yields the missing path it points to, which is where the
// output would be created. A request the user must change throws OutputRefused, a system failure
// runtime_error.
Followed Follow(const std::string& Given, const std::string& Named) {
  Followed Out;
  Out.Final = fs::absolute(Given);
  for (int Hops = 0;; ++Hops) {
    if (lstat(Out.Final.c_str(), &Out.Info) != 0) {
      // A missing folder on the way also gives ENOENT and returns here; Add checks the folder
      // itself afterwards.
      if (errno == ENOENT) return Out;
      if (errno == ENOTDIR)
        throw OutputRefused(Named + ": a part of the path before the file name is not a folder; " +
                            "name a file in a folder that exists");
      throw std::runtime_error(Named + ": cannot look at the path (" + std::strerror(errno) +
                               "); name another path");
    }
    if (!S_ISLNK(Out.Info.st_mode)) {
      Out.Exists = true;
      return Out;
    }
    // Tested only once another link is found, so 40 links are followed and the 41st is refused.
    if (Hops == MaxLinkHops)
      throw OutputRefused(Named + ": leads through more than " + std::to_string(MaxLinkHops) +
                          " links (a loop?); name the file itself");
    std::error_code Error;
    const fs::path Target = fs::read_symlink(Out.Final, Error);
    if (Error)
      throw std::runtime_error(Named + ": cannot read the link " + Out.Final.string() + " (" +
                               Error.message() + "); name the file itself");
    // A relative target counts from the folder of the link, not from the working directory: /a/l
    // pointing to ../c/x becomes /a/../c/x.
    Out.Final = Target.is_absolute() ? Target : Out.Final.parent_path() / Target;
    Out.ViaLink = true;
    Out.LinkText = Target;
  }
}

// A fresh name in Folder that no file has, made as an empty file of ours
// when Create is set. Hidden, with the output's extension kept last.
fs::path FreshName(const fs::path& Final, const char* Role, bool Create, int& Error) {
  const fs::path Folder = Final.parent_path();
  // Serial counts up from 0 until a name is free, so files left by others or made earlier by this
  // process are stepped over.
  for (int Serial = 0;; ++Serial) {
    const fs::path Name = Folder / PartialName(Final, Role, Serial);
    // Without Create the name is only free at the moment of the look; the caller must claim it
    // with a call that fails if somebody took it meanwhile.
    if (!Create) {
      struct stat Info;
      if (lstat(Name.c_str(), &Info) != 0 && errno == ENOENT) return Name;
      continue;
    }
    // O_EXCL makes the check and the creation one step and refuses even a dangling link at that
    // name. Mode 0666 is narrowed by the umask, as for an ordinary new file.
    const int Fd = open(Name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (Fd >= 0) {
      close(Fd);
      Error = 0;
      return Name;
    }
    if (errno != EEXIST) {
      Error = errno;
      return {};
    }
  }
}

}  // namespace

// Returns false with errno as write left it, so callers must read errno before making another
// call. Bytes written before the failure stay written.
bool WriteAll(int Fd, const void* Bytes, std::size_t Size) {
  const char* At = static_cast<const char*>(Bytes);
  while (Size > 0) {
    // A stop request ends a write that waits on a slow reader: the write
    // returns what it had written, or EINTR, and the next turn polls.
    StopIfAsked();
    // write may take less than it was given: of 10000 bytes it may take 4096, and the next turn
    // then offers the remaining 5904.
    const ssize_t Done = write(Fd, At, Size);
    if (Done < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    At += Done;
    Size -= static_cast<std::size_t>(Done);
  }
  return true;
}

// Error is an errno value saved by the caller. Target.Kind may be null here, and the text then
// speaks of "the output".
std::string WriteFailure(const OutputTarget& Target, int Error) {
  const std::string What = Target.Kind ? Target.Kind->What : std::string("the output");
  std::string Why;
  switch (Error) {
    case ENOSPC:
    case EDQUOT:
      Why = "the disk is full; free some space or name a path on another disk";
      break;
    case EFBIG:
      Why =
          "the file would pass the size limit for files (ulimit -f); raise the limit or "
          "write less";
      break;
    case EACCES:
    case EPERM:
      Why = "permission denied; name a path in a folder you may write to";
      break;
    case EROFS:
      Why = "the folder is on a read-only file system; name a path on a writable one";
      break;
    // Seen only when SIGPIPE does not end the process first.
    case EPIPE:
      Why =
          "standard output was closed before all of it was written (did the reading "
          "program end?)";
      break;
    default:
      Why = std::string(std::strerror(Error)) + "; check the disk, or name another path";
  }
  return "cannot write " + What + " to " + Target.Shown + ": " + Why;
}

namespace {

// Why a file could not be put in place at commit, when the system refused
// to move the file that stood there.
std::string ReplaceFailure(const OutputTarget& Target, int Error) {
  // Only a refusal of permission is worded as a replacement that was denied; other errors, such as
  // a full disk, read the same as during writing.
  if (Error != EPERM && Error != EACCES) return WriteFailure(Target, Error);
  return "cannot put " + Target.Kind->What + " in place at " + Target.Shown +
         ": the system would not let the file there be replaced (" + std::strerror(Error) +
         "); name another path";
}

std::string UserName(uid_t User) {
  char Buffer[1024];
  passwd Entry{};
  passwd* Found = nullptr;
  // A return of 0 with Found still null means there is no such user. That case, and a record too
  // large for the buffer, fall back to the number.
  if (getpwuid_r(User, &Entry, Buffer, sizeof Buffer, &Found) == 0 && Found != nullptr)
    return std::string("the user ") + Found->pw_name;
  return "the user with id " + std::to_string(User);
}

}  // namespace

std::string InUserTerms(const std::string& Message, const OutputTarget& Target) {
  // An empty Temporary would match at every position of the message, so it must not reach the
  // search below.
  if (Target.Stream || Target.Temporary.empty()) return Message;
  const std::string Temporary = Target.Temporary.string();
  std::string Out = Message;
  // The search goes on behind the inserted text, so a shown path that itself contains the
  // temporary name cannot make the loop endless.
  for (std::size_t At = Out.find(Temporary); At != std::string::npos;
       At = Out.find(Temporary, At + Target.Shown.size()))
    Out.replace(At, Temporary.size(), Target.Shown);
  return Out;
}

OutputSet::~OutputSet() {
  // After a commit the temporary names have become the outputs, so there is nothing to clear away.
  // The body runs before the entries are destroyed, so each file stays registered as a leftover
  // until it has been unlinked.
  if (Committed) return;
  for (const auto& Item : Entries)
    if (!Item.Target.Stream) unlink(Item.Target.Temporary.c_str());
}

void OutputSet::Protect(const fs::path& Path, const std::string& Shown) {
  struct stat Info;
  // A file that is not there cannot be overwritten; its reader says so.
  if (stat(Path.c_str(), &Info) != 0) return;
  // Device and inode identify the file whatever path leads to it. stat follows links, so an input
  // given through a link matches an output that names its target.
  Inputs.push_back({{Info.st_dev, Info.st_ino}, Shown});
}

OutputTarget OutputSet::Add(const OutputRequest& Request) {
  // Request.Kind must not be null, and the object must outlive the set: the target keeps a pointer
  // to it that Commit still uses for messages. Its Extensions must not be empty, as the first one
  // serves in the advice.
  const OutputKind& Kind = *Request.Kind;
  const std::string Named =
      Request.Label.empty() ? Request.Given : Request.Label + " " + Request.Given;
  const std::string Exts = ExtensionList(Kind);

  Entry Item;
  Item.Named = Named;
  Item.Target.Kind = &Kind;
  if (Request.Given.empty())
    throw OutputRefused((Request.Label.empty() ? std::string("an output") : Request.Label) +
                        ": the path is empty; name a file ending in " + Exts);

  // Comes before any path check, so this name never means a file.
  if (Request.Given == StandardOutputName) {
    if (!Kind.MayStream)
      throw OutputRefused(Named + ": " + Kind.What +
                          " cannot go to standard output; name a file ending in " + Exts);
    // Two outputs sent to one stream would run into each other.
    for (const auto& Other : Entries)
      if (Other.Target.Stream)
        throw OutputRefused("both " + Other.Named + " and " + Named +
                            " ask for standard output, which holds one output only; name a "
                            "file for one of them");
    if (Kind.Binary && isatty(STDOUT_FILENO) == 1)
      throw OutputRefused(Named + ": standard output is a terminal, and " + Kind.What +
                          " is binary; pipe it into a program or name a file ending in " + Exts);
    // A shell redirection may point standard output at an input file. Only a regular file can be
    // caught this way; a pipe or a device passes.
    struct stat Info;
    if (fstat(STDOUT_FILENO, &Info) == 0 && S_ISREG(Info.st_mode))
      for (const auto& Read : Inputs)
        if (Read.File == Identity{Info.st_dev, Info.st_ino})
          throw OutputRefused(Named + ": standard output is " + Read.Shown +
                              "; send it somewhere else");
    Item.Target.Stream = true;
    Item.Target.Shown = "standard output";
    // Copied before the entry is moved into the list, since Item must not be read afterwards.
    const OutputTarget Target = Item.Target;
    Entries.push_back(std::move(Item));
    return Target;
  }

  Item.Target.Shown = Request.Given;
  // A path ending in a slash, such as "out/", has an empty filename.
  if (fs::path(Request.Given).filename().empty())
    throw OutputRefused(Named + ": names a folder; name a file ending in " + Exts);

  const Followed Path = Follow(Request.Given, Named);
  // Starts the messages below, so that what follows reads on either as "is ..." or as "leads to
  // TARGET, ...".
  const std::string Through = Path.ViaLink ? "leads to " + Path.LinkText.string() + ", " : "is ";
  if (Path.Exists && !S_ISREG(Path.Info.st_mode)) {
    std::string Advice =
        "; gearwind writes only regular files and never replaces anything "
        "else: name a file ending in " +
        Exts;
    if (S_ISDIR(Path.Info.st_mode) && !Path.ViaLink)
      Advice = "; name a file inside it, such as " +
               (fs::path(Request.Given) / ("out" + Kind.Extensions.front())).string();
    throw OutputRefused(Named + ": " + Through + KindOfNode(Path.Info.st_mode) + Advice);
  }

  // The name the user typed is judged, not the target of a link. It is lowered first, so "A.TXT"
  // matches ".txt"; the entries of Kind.Extensions must therefore be lower case and start with a
  // dot.
  const std::string Extension = Lower(fs::path(Request.Given).extension().string());
  if (std::find(Kind.Extensions.begin(), Kind.Extensions.end(), Extension) ==
      Kind.Extensions.end()) {
    const fs::path Given(Request.Given);
    // Keeps the folder and stem and swaps the extension: "d/a.old" becomes "d/a" plus the first
    // extension allowed.
    const fs::path Example =
        Given.parent_path() / (Given.stem().string() + Kind.Extensions.front());
    throw OutputRefused(Named + ": " + Kind.What + " is written as " + Exts +
                        (Extension.empty() ? ", and this name has no extension"
                                           : ", not " + Given.extension().string()) +
                        "; name a file ending in " + Exts + ", such as " + Example.string());
  }

  if (Path.Exists && !Request.MayReplace)
    throw OutputRefused(Named + ": is there already; " + Request.Hint);

  const fs::path Folder = Path.Final.parent_path();
  struct stat FolderInfo;
  const bool FolderFound = stat(Folder.c_str(), &FolderInfo) == 0;
  // Saved at once, because later calls may change errno. It means something only when FolderFound
  // is false.
  const int FolderError = errno;
  if (!FolderFound || !S_ISDIR(FolderInfo.st_mode)) {
    const fs::path Shown =
        Path.ViaLink ? Path.LinkText.parent_path() : fs::path(Request.Given).parent_path();
    if (FolderFound || FolderError == ENOENT || FolderError == ENOTDIR)
      throw OutputRefused(
          Named + ": " + (Path.ViaLink ? "leads to " + Path.LinkText.string() + ", but " : "") +
          "the folder " + Shown.string() + (FolderFound ? " is not a folder" : " does not exist") +
          "; make it first, or name a file in a folder that exists");
    throw std::runtime_error(Named + ": cannot look at the folder " + Shown.string() + " (" +
                             std::strerror(FolderError) + "); name a file in another folder");
  }
  std::error_code Error;
  // Resolving the folder gives "a/x" and "a/../a/x" the same Final, so the comparison with other
  // entries catches both spellings. The file name is added separately because the file need not
  // exist.
  Item.Final = fs::canonical(Folder, Error) / Path.Final.filename();
  if (Error) Item.Final = Path.Final;
  Item.Existed = Path.Exists;
  if (Path.Exists) Item.File = {Path.Info.st_dev, Path.Info.st_ino};

  for (const auto& Read : Inputs)
    if (Item.Existed && Read.File == Item.File)
      throw OutputRefused(Named + ": " + Through + "the same file as " + Read.Shown +
                          "; an output never replaces an input, name another file for " +
                          Kind.What);
  // Equal paths catch two outputs that do not exist yet; equal device and inode catch two hard
  // links to one existing file.
  for (const auto& Other : Entries)
    if (!Other.Target.Stream &&
        (Other.Final == Item.Final || (Item.Existed && Other.Existed && Other.File == Item.File)))
      throw OutputRefused(Other.Named + " and " + Named +
                          " are the same file; give each output its own path");

  // In a folder with the sticky bit (as /tmp is), only the file's owner,
  // the folder's owner or root may rename a file over another: a file of
  // someone else's there would be refused only at the commit, after all the
  // work.
  if (Item.Existed && (FolderInfo.st_mode & S_ISVTX) != 0 && geteuid() != 0 &&
      Path.Info.st_uid != geteuid() && FolderInfo.st_uid != geteuid())
    throw OutputRefused(Named + ": " + Through + "a file of " + UserName(Path.Info.st_uid) +
                        " in a folder with the sticky bit set (as /tmp has), where only a file's "
                        "owner may replace it; name another path, or ask its owner to remove it");

  // Partial files that a run killed before it could clear them away left
  // here, if any, go now.
  SweepPartialFiles(Item.Final.parent_path());
  // Making the file now shows an unwritable folder before the work starts rather than at commit.
  // It lies in the folder of Final, so the commit can rename it without crossing file systems.
  int Failure = 0;
  Item.Target.Temporary = FreshName(Item.Final, "partial", true, Failure);
  if (Failure != 0) throw std::runtime_error(WriteFailure(Item.Target, Failure));
  Item.Registered = Leftover(Item.Target.Temporary, LeftoverKind::File);
  const OutputTarget Target = Item.Target;
  Entries.push_back(std::move(Item));
  return Target;
}

// Entries below Placed already have the new file at Final; entries below Aside have been through
// the first pass of Commit. If the second of three renames fails, the call is RollBack(1, 3):
// entry 0 gets its old file back, or is unlinked if there was none, while entries 1 and 2 only
// lose their second name or are moved back.
void OutputSet::RollBack(std::size_t Placed, std::size_t Aside) {
  for (std::size_t I = 0; I < Entries.size(); ++I) {
    Entry& Item = Entries[I];
    if (Item.Target.Stream) continue;
    const bool HasPrevious = I < Aside && !Item.Previous.empty();
    if (I < Placed) {
      if (HasPrevious)
        rename(Item.Previous.c_str(), Item.Final.c_str());
      else
        unlink(Item.Final.c_str());
    } else if (HasPrevious) {
      // A linked old file still stands at Final, so only the extra name goes. Renaming it back
      // would do nothing, as rename leaves two links to the same file alone.
      if (Item.MovedAside)
        rename(Item.Previous.c_str(), Item.Final.c_str());
      else
        unlink(Item.Previous.c_str());
    }
    Item.Previous.clear();
  }
}

void OutputSet::Commit() {
  // The last chance to stop with nothing written; from here the commit runs
  // to its end, which takes only a few renames.
  StopIfAsked();
  const StopDeferred Finishing;
  // First a second name for every file about to be replaced, so that any
  // failure from here on can put it back.
  std::size_t Aside = 0;
  // Aside is set in the loop header so that it also advances after a continue. Inside the body it
  // equals I, so a rollback leaves out the entry that just failed.
  for (std::size_t I = 0; I < Entries.size(); ++I, Aside = I) {
    Entry& Item = Entries[I];
    if (Item.Target.Stream) continue;
    struct stat Info;
    if (lstat(Item.Final.c_str(), &Info) != 0) {
      // Previous stays empty, which tells RollBack to unlink the new file instead of restoring an
      // old one.
      if (errno == ENOENT) continue;
      const int Failure = errno;
      RollBack(0, Aside);
      throw std::runtime_error(WriteFailure(Item.Target, Failure) + "; nothing was written");
    }
    // Links were already followed in Add, so a link found here was put there later and is refused
    // like a folder or device.
    if (!S_ISREG(Info.st_mode)) {
      RollBack(0, Aside);
      throw std::runtime_error("cannot put " + Item.Target.Kind->What + " in place at " +
                               Item.Named + ": " + KindOfNode(Info.st_mode) +
                               " was put there while gearwind worked; nothing was written");
    }
    // The new file takes over the permission bits of the one it replaces.
    chmod(Item.Target.Temporary.c_str(), Info.st_mode & 07777);
    // A link keeps the old file at its path until the new one replaces it
    // in one step; where links cannot be made, the old file is moved.
    int Unused = 0;
    bool Linked = false;
    do {
      // The role "previous" differs from the "partial" that the sweep looks for, so a saved old
      // file is not taken for a stale temporary.
      Item.Previous = FreshName(Item.Final, "previous", false, Unused);
      Linked = link(Item.Final.c_str(), Item.Previous.c_str()) == 0;
    } while (!Linked && errno == EEXIST);
    if (!Linked) {
      // Between this rename and the second pass no file stands at Final, which is why a link is
      // tried first.
      Item.MovedAside = rename(Item.Final.c_str(), Item.Previous.c_str()) == 0;
      if (Item.MovedAside) continue;
      // Saved before the rollback, whose own system calls may overwrite errno.
      const int Failure = errno;
      Item.Previous.clear();
      RollBack(0, Aside);
      throw std::runtime_error(ReplaceFailure(Item.Target, Failure) + "; nothing was written");
    }
  }
  Aside = Entries.size();

  // Begins only after every old file has a second name; each rename then replaces its file in one
  // step.
  for (std::size_t I = 0; I < Entries.size(); ++I) {
    Entry& Item = Entries[I];
    if (Item.Target.Stream) continue;
    if (rename(Item.Target.Temporary.c_str(), Item.Final.c_str()) != 0) {
      const int Failure = errno;
      RollBack(I, Aside);
      throw std::runtime_error(ReplaceFailure(Item.Target, Failure) +
                               "; nothing was written, the files that were there are as they were");
    }
  }
  bool Placed = false;
  for (auto& Item : Entries) {
    // The old files are given up only now that no rename can fail any more.
    if (!Item.Previous.empty()) unlink(Item.Previous.c_str());
    Item.Registered.Release();  // its name is the output's now
    // Outputs that all lie in the command's own scratch folder do not count as placed; one
    // elsewhere, or on standard output, is enough.
    Placed = Placed || Item.Target.Stream || !InScratchFolder(Item.Final);
  }
  Committed = true;
  if (Placed) NoteOutputsPlaced();
}

void WriteTextOutput(const OutputTarget& Target, std::string_view Text) {
  if (Target.Stream) {
    if (!WriteAll(STDOUT_FILENO, Text.data(), Text.size()))
      throw std::runtime_error(WriteFailure(Target, errno));
    return;
  }
  // No O_CREAT: Add has already made the file. O_TRUNC makes a second call replace the first text
  // instead of leaving its tail behind.
  const int Fd = open(Target.Temporary.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (Fd < 0) throw std::runtime_error(WriteFailure(Target, errno));
  const bool Written = WriteAll(Fd, Text.data(), Text.size());
  // Taken before close, which may change errno. An error from close is reported only if the
  // writing succeeded, as otherwise the earlier failure is the cause.
  const int Failure = errno;
  if (close(Fd) != 0 && Written) throw std::runtime_error(WriteFailure(Target, errno));
  if (!Written) throw std::runtime_error(WriteFailure(Target, Failure));
}

OutputStream::OutputStream(const OutputTarget& Target) : Where(Target) {
  Fd = Where.Stream ? STDOUT_FILENO : open(Where.Temporary.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (Fd < 0) throw std::runtime_error(WriteFailure(Where, errno));
  Held.reserve(BlockBytes);
}

OutputStream::~OutputStream() {
  // Bytes still held are not written here, so a writer must call Close to get them out and to
  // learn of errors.
  if (Fd >= 0 && !Where.Stream) close(Fd);
}

void OutputStream::Write(const void* Bytes, std::size_t Size) {
  if (Fd < 0) throw std::logic_error("a write to " + Where.Shown + " after it was closed");
  const char* At = static_cast<const char*>(Bytes);
  // A piece as large as a block goes out as it is, past what is held.
  if (Held.size() + Size > BlockBytes) Flush();
  // Held is empty by now: with even one byte held, a piece this large passes the limit above and
  // is preceded by a flush, so the order of bytes is kept.
  if (Size >= BlockBytes) {
    if (!WriteAll(Fd, At, Size)) throw std::runtime_error(WriteFailure(Where, errno));
    return;
  }
  Held.insert(Held.end(), At, At + Size);
}

void OutputStream::Flush() {
  if (Held.empty()) return;
  // On failure Held keeps its bytes, although some of them may already have been written.
  if (!WriteAll(Fd, Held.data(), Held.size())) throw std::runtime_error(WriteFailure(Where, errno));
  Held.clear();
}

void OutputStream::Close() {
  if (Fd < 0) return;
  // If this throws, Fd is still set and the destructor closes it.
  Flush();
  const int Closing = Fd;
  // Cleared before close, so that a failing close is not repeated by the destructor and a second
  // Close returns at once. Standard output itself is left open.
  Fd = -1;
  if (!Where.Stream && close(Closing) != 0) throw std::runtime_error(WriteFailure(Where, errno));
}

}  // namespace gearwind
