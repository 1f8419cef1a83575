// Putting the gauge, its sounds and its panel line into a Flight Simulator
// 98 folder, in three steps:
//
//   Survey       reads what the plan needs through a SimFolder: the
//                folders' listings, the aircraft's panel.cfg, the files
//                the install would replace, its record of its own files;
//   PlanInstall  pure: from the survey and the files to install, every
//                write, replacement and backup, the panel line, and every
//                message;
//   ApplyInstall stages each write through the SimFolder and commits them
//                together, or none.
//
// Natively the SimFolder is the file system (local_sim_folder.h); in the
// studio page it is the browser's directory handles. The plan holds every
// message, so that both say the same.
//
// The rules:
// - Gauges, Sound and Aircraft/NAME/Panel/panel.cfg are found letter case
//   aside, as Windows finds them, under the names they have on disk. A
//   folder without Gauges, Sound or Aircraft is not the simulator's.
// - A file that holds the bytes to install already is left as it is.
// - A file replaced is kept as NAME.orig, unless it is one this install's
//   record says it wrote (a file of an earlier install, unchanged since):
//   that one is replaced without a backup, and the .orig of the file it
//   once replaced stays as it is. An .orig is never written over: when one
//   is in the way, the install is refused and says which.
// - Only files are replaced; a folder, a pipe or a device in a file's place
//   refuses the install.
// - The record, Gauges/QUAV_Gear_Wind_install.txt, lists every file the
//   install put in place with its size and hash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tools/install/panel_cfg.h"

namespace gearwind {

// ---- The simulator's folder as the install reaches it -----------------------

enum class EntryKind { File, Folder, Other };

struct FolderEntry {
  std::string Name;
  EntryKind Kind = EntryKind::File;
  std::string What;  // for Other: what it is, as messages say ("a named pipe")
};

// Paths are relative to the simulator's folder, with the names the entries
// have there, joined by '/'; "" is the folder itself. Every call answers
// false with Why (the system's reason) when it cannot do what it is asked.
class SimFolder {
 public:
  virtual ~SimFolder() = default;
  virtual bool List(const std::string& Folder, std::vector<FolderEntry>& Entries,
                    std::string& Why) = 0;
  // A file's bytes, at most InstallReadLimit of them.
  virtual bool Read(const std::string& File, std::string& Bytes, std::string& Why) = 0;
  // A file to write, which appears only with Commit. Replaces says that a
  // file stands there to be replaced; otherwise none may.
  virtual bool Stage(const std::string& File, std::string_view Bytes, bool Replaces,
                     std::string& Why) = 0;
  // Puts every staged file in place; on failure none appears and every
  // file that stood at those paths is as it was.
  virtual bool Commit(std::string& Why) = 0;
};

// The most the install reads of any file.
constexpr std::size_t InstallReadLimit = std::size_t{64} << 20;
// The suffix of a replaced file's backup, as fit and check use it.
constexpr std::string_view BackupSuffix = ".orig";
// The install's record of its own files, in the Gauges folder.
constexpr std::string_view RecordName = "QUAV_Gear_Wind_install.txt";

// ---- What to install ------------------------------------------------------------

struct InstallFile {
  std::string Folder;  // "Gauges" or "Sound", letter case aside
  std::string Name;    // "QUAV_Gear_Wind.gau", the name it gets when none stands there
  std::string Bytes;
};

struct InstallRequest {
  std::string Shown;                // the simulator's folder as the user named it
  std::string Aircraft;             // the aircraft's folder, letter case aside
  std::vector<std::string> Gauges;  // the panel lines' gauges: QUAV_Gear_Wind, ...
  std::vector<InstallFile> Files;
};

// ---- The survey --------------------------------------------------------------------

struct Listing {
  bool Looked = false;  // the survey got this far
  bool Listed = false;
  std::string Why;
  std::vector<FolderEntry> Entries;
};

struct FileBytes {
  bool Read = false;
  std::string Bytes;
  std::string Why;
};

struct SimSurvey {
  Listing Top, Gauges, Sound, Aircraft, Chosen, Panel;  // Chosen: the aircraft's own folder
  std::map<std::string, FileBytes> Files;               // by path
};

SimSurvey Survey(SimFolder& Folder, const InstallRequest& Request);

// ---- The plan --------------------------------------------------------------------

enum class Refusal {
  None,
  Refused,   // the simulator's folder is not as the install can take it
  Misnamed,  // the folder is not a simulator's, or has no such aircraft
};

enum class Change {
  New,          // nothing stood there
  Replace,      // kept as BackupPath first
  ReplaceOurs,  // the last install's, replaced without a backup
  Same,         // holds these bytes already: not written
  Backup,       // a replaced file's bytes, under its .orig name
  Record,       // the install's record
};

struct PlannedFile {
  std::string Path;
  Change What = Change::New;
  std::string Bytes;       // to write; none for Same
  std::string BackupPath;  // for a Replace
  bool Replaces = false;   // a file stands there, to be replaced
};

struct InstallPlan {
  Refusal Status = Refusal::None;
  std::string Problem;             // the message when refused
  std::vector<PlannedFile> Files;  // in the order they are shown and staged
  std::string Aircraft;            // the aircraft's folder, as named on disk
  std::string PanelPath;           // the panel.cfg edited, or looked at
  std::string PanelBackup;         // its .orig, when one is made
  bool PanelOurs = false;          // the last install's edit, changed again without a backup
  std::vector<PanelLine> PanelAdded;
  std::vector<PanelGaugeFound> PanelFound;

  // Files to write, panel.cfg among them.
  std::size_t Writes() const;
};

InstallPlan PlanInstall(const SimSurvey& Found, const InstallRequest& Request);

// The plan as shown before it is carried out, a line per file.
std::string FormatPlan(const InstallPlan& Plan, const InstallRequest& Request);

// The closing line: what was written (or, with DryRun, what would be).
std::string FormatPlanSummary(const InstallPlan& Plan, bool DryRun);

// Stages every write of Plan and commits them together; false with Why
// (naming the file) when any fails, and then nothing is written.
bool ApplyInstall(const InstallPlan& Plan, const InstallRequest& Request, SimFolder& Folder,
                  std::string& Why);

// The hash the record keeps of a file: FNV-1a, 64 bits.
std::uint64_t RecordHash(std::string_view Bytes);

}  // namespace gearwind
