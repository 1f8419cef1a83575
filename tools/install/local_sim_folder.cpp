/*
 * Gives the install a folder on disk to list, read and write, with names taken relative to a root
 * and failures handed back as false with a reason in Why. Listings and reads go straight to the
 * system calls, while writes pass through one output set: Stage adds a file to it under the kind
 * its extension picks, and Commit, called once the stages are done, commits the set. What the
 * output set throws as a std::exception becomes a Why here. Protected inputs are handed to the
 * same set.
 */
#include "tools/install/local_sim_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>

#include "host/module_file.h"

namespace gearwind {

namespace fs = std::filesystem;

namespace {

const OutputKind GaugeOutput{"the gauge", {".gau"}, false, true};
const OutputKind SoundOutput{"the sound file", {".wav"}, false, true};
const OutputKind PanelOutput{"the panel.cfg", {".cfg"}, false, false};
const OutputKind BackupOutput{"the backup", {".orig"}, false, true};
const OutputKind RecordOutput{"the install's record", {".txt"}, false, false};

// Only the last extension counts, in any letter case: 'Panel.CFG' is a panel.cfg, 'panel.cfg.orig'
// a backup. Another extension, or none, gives null, which Stage refuses.
const OutputKind* KindFor(const std::string& Path) {
  std::string Extension = fs::path(Path).extension().string();
  for (char& C : Extension) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  for (const OutputKind* Kind :
       {&GaugeOutput, &SoundOutput, &PanelOutput, &BackupOutput, &RecordOutput})
    if (Kind->Extensions.front() == Extension) return Kind;
  return nullptr;
}

// What an entry that is neither a file nor a folder is.
std::string NodeText(mode_t Mode) {
  if (S_ISFIFO(Mode)) return "a named pipe";
  if (S_ISCHR(Mode)) return "a character device";
  if (S_ISBLK(Mode)) return "a block device";
  if (S_ISSOCK(Mode)) return "a socket";
  return "not a file";
}

}  // namespace

LocalSimFolder::LocalSimFolder(std::string Root) : Shown(std::move(Root)) {}

std::string LocalSimFolder::PathOf(const std::string& Relative) const {
  // Joining an empty name would leave a trailing slash on the root.
  if (Relative.empty()) return Shown;
  return (fs::path(Shown) / Relative).string();
}

void LocalSimFolder::Protect(const fs::path& Input, const std::string& What) {
  Outputs.Protect(Input, What);
}

bool LocalSimFolder::List(const std::string& Folder, std::vector<FolderEntry>& Entries,
                          std::string& Why) {
  Entries.clear();
  const std::string Path = PathOf(Folder);
  std::unique_ptr<DIR, int (*)(DIR*)> Listing(opendir(Path.c_str()), closedir);
  if (!Listing) {
    Why = std::strerror(errno);
    return false;
  }
  // The listing owns this descriptor, so closedir closes it and nothing else may.
  const int Fd = dirfd(Listing.get());
  // readdir returns null both at the end and on an error; only errno tells them apart, so it must
  // be zero beforehand.
  errno = 0;
  while (const dirent* Entry = readdir(Listing.get())) {
    const std::string Name = Entry->d_name;
    if (Name == "." || Name == "..") continue;
    FolderEntry Found;
    Found.Name = Name;
    struct stat Info;
    // Links are followed, as Windows and the simulator would see through them.
    if (fstatat(Fd, Name.c_str(), &Info, 0) != 0) {
      // An entry that cannot be looked at is still listed, with the reason, so that one dead link
      // does not fail the whole folder.
      Found.Kind = EntryKind::Other;
      Found.What = errno == ENOENT ? "a link that leads nowhere"
                                   : "something that cannot be looked at (" +
                                         std::string(std::strerror(errno)) + ")";
    } else if (S_ISREG(Info.st_mode)) {
      Found.Kind = EntryKind::File;
    } else if (S_ISDIR(Info.st_mode)) {
      Found.Kind = EntryKind::Folder;
    } else {
      Found.Kind = EntryKind::Other;
      Found.What = NodeText(Info.st_mode);
    }
    Entries.push_back(std::move(Found));
    // A dead link leaves ENOENT behind, which the check after the loop would take for a failed
    // listing.
    errno = 0;
  }
  if (errno != 0) {
    Why = std::strerror(errno);
    return false;
  }
  return true;
}

// The size from fstat only sizes the first buffer; the loop reads until read returns 0, so a file
// that grows or shrinks meanwhile still comes back at the length read.
bool ReadWholeFile(const fs::path& Path, std::string& Bytes, std::string& Why) {
  Bytes.clear();
  int Fd = -1;
  if (Why = host::OpenModuleFile(Path.string(), Fd); !Why.empty()) return false;
  struct stat Info;
  if (fstat(Fd, &Info) != 0) {
    Why = std::strerror(errno);
    close(Fd);
    return false;
  }
  // Refused before the buffer is sized, so that a huge file costs no memory.
  if (static_cast<std::uint64_t>(Info.st_size) > InstallReadLimit) {
    Why = "it holds " + std::to_string(Info.st_size) + " bytes, more than the " +
          std::to_string(InstallReadLimit >> 20) + " MiB the install reads of a file";
    close(Fd);
    return false;
  }
  Bytes.resize(static_cast<std::size_t>(Info.st_size));
  std::size_t Got = 0;
  for (;;) {
    // A read into a full buffer would ask for 0 bytes and get 0, which looks like the end of the
    // file. A 100-byte file thus gets 4196 bytes of room, and the next read finds the real end.
    if (Got == Bytes.size()) Bytes.resize(Bytes.size() + 4096);  // a file that grew
    const ssize_t Read = read(Fd, Bytes.data() + Got, Bytes.size() - Got);
    if (Read < 0 && errno == EINTR) continue;
    if (Read < 0) {
      Why = std::strerror(errno);
      close(Fd);
      return false;
    }
    if (Read == 0) break;
    Got += static_cast<std::size_t>(Read);
    if (Got > InstallReadLimit) {
      Why = "it grew past the " + std::to_string(InstallReadLimit >> 20) +
            " MiB the install reads of a file";
      close(Fd);
      return false;
    }
  }
  Bytes.resize(Got);
  close(Fd);
  return true;
}

bool LocalSimFolder::Read(const std::string& File, std::string& Bytes, std::string& Why) {
  return ReadWholeFile(PathOf(File), Bytes, Why);
}

bool LocalSimFolder::Stage(const std::string& File, std::string_view Bytes, bool Replaces,
                           std::string& Why) {
  OutputRequest Request;
  Request.Kind = KindFor(File);
  Request.Given = PathOf(File);
  Request.MayReplace = Replaces;
  Request.Hint = "it appeared while the install ran; run the install again";
  if (Request.Kind == nullptr) {
    Why = "the install has no kind of file for " + Request.Given;
    return false;
  }
  try {
    WriteTextOutput(Outputs.Add(Request), Bytes);
    return true;
  } catch (const std::exception& Error) {
    Why = Error.what();
    return false;
  }
}

bool LocalSimFolder::Commit(std::string& Why) {
  try {
    Outputs.Commit();
    return true;
  } catch (const std::exception& Error) {
    Why = Error.what();
    return false;
  }
}

fs::path DefaultWindowsBuildFolder() {
  std::error_code Error;
  const fs::path Self = fs::read_symlink("/proc/self/exe", Error);
  if (!Error) {
    // A tool at /opt/gear/bin/tool looks in /opt/gear/lib/quav_gear_wind/win32.
    const fs::path Installed =
        Self.parent_path().parent_path() / "lib" / "quav_gear_wind" / "win32";
    if (fs::exists(Installed, Error)) return Installed;
  }
  return QUAV_WIN32_BUILD_DIR;
}

}  // namespace gearwind
