// The files and folders a command makes for itself and removes again before
// it ends: the temporary files of its outputs (".NAME.partial-PID-N.EXT"
// beside each output), its scratch folder ("gearwind-PID-XXXXXX" in the
// temporary folder), the folders it made for its outputs. Each is
// registered while it stands, so that an end that skips the command's own
// clearing away (a fatal signal, a module calling exit(), a stop that comes
// too late to unwind) can still remove it, with calls that are safe in a
// signal handler.
//
// What no handler sees, a SIGKILL or a lost machine, is swept at the next
// start: a partial file beside an output about to be written, or a scratch
// folder in the temporary folder, whose name is exactly of our making, that
// belongs to the same user, and whose process is gone (kill(PID, 0) says no
// such process). A live process's files are never touched; nor is
// anything whose name does not match.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace gearwind {

enum class LeftoverKind {
  File,         // unlinked
  Tree,         // a folder of ours, removed with all in it (links are not followed)
  EmptyFolder,  // a folder made for outputs: removed only while empty
};

// A registration, dropped when the object goes (the owner removes the thing
// itself, or keeps it) or on Release.
class Leftover {
 public:
  Leftover() = default;
  Leftover(const std::filesystem::path& Path, LeftoverKind Kind);
  ~Leftover() { Release(); }
  Leftover(Leftover&& Other) noexcept : Slot(Other.Slot) { Other.Slot = -1; }
  Leftover& operator=(Leftover&& Other) noexcept;
  Leftover(const Leftover&) = delete;
  Leftover& operator=(const Leftover&) = delete;

  void Release();

 private:
  int Slot = -1;
};

// True when Path lies inside a registered tree: a scratch folder of the
// command, whose files are no output of the user's.
bool InScratchFolder(const std::filesystem::path& Path);

// Removes every registered leftover: files, then trees, then empty
// folders, the latest first. Safe in a signal handler.
void RemoveLeftovers();

// The name of an output's temporary file, for Serial: ".STEM.partial-PID-SERIAL.EXT".
std::string PartialName(const std::filesystem::path& Final, const char* Role, int Serial);

// The PID in Name when it is a partial file's name of our pattern exactly.
std::optional<pid_t> PartialFileOwner(const std::string& Name);
// The PID in Name when it is a scratch folder's name of our pattern exactly.
std::optional<pid_t> ScratchFolderOwner(const std::string& Name);

// True when no process has the id (kill(Pid, 0) fails with ESRCH).
bool ProcessIsGone(pid_t Pid);

// Removes the partial files of processes that are gone from Folder, once
// per folder in a run. Quiet: what cannot be removed stays.
void SweepPartialFiles(const std::filesystem::path& Folder);

// A fresh scratch folder "gearwind-PID-XXXXXX" in the temporary folder,
// registered as a leftover, after sweeping the scratch folders of
// processes that are gone. Throws std::runtime_error when none can be made.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();  // removes it with all in it
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& Path() const { return Where; }

 private:
  std::filesystem::path Where;
  Leftover Registered;
};

// A file open for reading and writing in the temporary folder that has no
// name, so that nothing is left of it however the process ends; -1 with
// errno set when none can be made.
int MakeNamelessFile();

// Removes the folder Path with all in it, following no link. Safe in a
// signal handler.
void RemoveTree(const char* Path);

}  // namespace gearwind
