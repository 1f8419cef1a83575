/*
 * Works out what an install would change in the simulator's folder, then has it written in one go.
 * Survey lists folders and reads files through SimFolder; PlanInstall turns that survey and the
 * request into an ordered list of files; FormatPlan and FormatPlanSummary put the plan into words;
 * ApplyInstall stages its files and commits them. Survey and PlanInstall share Locate, which finds
 * folders by their names on disk, letter case aside, or says why the install is refused. A record
 * of sizes and hashes in the Gauges folder tells an earlier install's files from those that need a
 * backup.
 */
#include "tools/install/install_plan.h"

#include <algorithm>
#include <cstdio>

#include "tools/input/nearest_name.h"

namespace gearwind {

namespace {

// Folds only A to Z and leaves other bytes alone, so the result does not depend on the locale;
// ReadRecord also uses it to take hash digits in either case.
char Lower(char C) {
  return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C;
}

std::string Lowered(std::string_view Text) {
  std::string Out(Text);
  for (char& C : Out) C = Lower(C);
  return Out;
}

// Windows compares names so.
bool SameName(std::string_view A, std::string_view B) {
  return A.size() == B.size() && Lowered(A) == Lowered(B);
}

std::string Join(const std::string& Folder, const std::string& Name) {
  return Folder.empty() ? Name : Folder + "/" + Name;
}

// A path as the user sees it: inside the simulator's folder as named.
std::string ShownPath(const InstallRequest& Request, const std::string& Path) {
  // Trailing slashes go, but a lone "/" stays: "FS98//" with "Gauges" shows as "FS98/Gauges", and
  // "/" as "/Gauges". With "." the path is shown bare.
  std::string Root = Request.Shown;
  while (Root.size() > 1 && Root.back() == '/') Root.pop_back();
  if (Path.empty()) return Root;
  if (Root.empty() || Root == ".") return Path;
  return Root == "/" ? Root + Path : Root + "/" + Path;
}

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path comes back.
std::string LastName(const std::string& Path) {
  return Path.substr(Path.rfind('/') + 1);
}

// More than one match means names that differ only in letter case, which callers must handle. The
// pointers lead into In.Entries, so the listing must outlive them unchanged.
std::vector<const FolderEntry*> Named(const Listing& In, std::string_view Name) {
  std::vector<const FolderEntry*> Found;
  for (const FolderEntry& Entry : In.Entries)
    if (SameName(Entry.Name, Name)) Found.push_back(&Entry);
  return Found;
}

std::string KindText(const FolderEntry& Entry) {
  switch (Entry.Kind) {
    case EntryKind::File:
      return "a file";
    case EntryKind::Folder:
      return "a folder";
    case EntryKind::Other:
      break;
  }
  return Entry.What.empty() ? std::string("not a file") : Entry.What;
}

std::string Both(const std::vector<const FolderEntry*>& Found) {
  std::string Out;
  for (std::size_t I = 0; I < Found.size(); ++I)
    Out += (I == 0 ? "" : I + 1 == Found.size() ? " and " : ", ") + Found[I]->Name;
  return Out;
}

// Where the survey found things, by their names on disk.
struct Located {
  Refusal Status = Refusal::None;
  std::string Problem;
  bool Complete = false;  // every listing looked at, everything found
  std::string Gauges, Sound, AircraftRoot, Aircraft, Panel, PanelCfg;
};

// Goes as far as the listings taken so far allow. At the first one not yet looked at it returns
// with Status None and Complete false, so Survey can call it again after each new listing and use
// the paths found up to then. PlanInstall runs it over the finished survey and gets the same
// refusals. The order of the steps here must fit the order in which Survey lists folders.
Located Locate(const SimSurvey& Found, const InstallRequest& Request) {
  Located Out;
  const auto Fail = [&Out](Refusal Status, std::string Problem) {
    Out.Status = Status;
    Out.Problem = std::move(Problem);
    return Out;
  };
  const auto Ambiguous = [&](const std::string& Folder,
                             const std::vector<const FolderEntry*>& Entries) {
    return Fail(Refusal::Refused, ShownPath(Request, Folder) + " holds both " + Both(Entries) +
                                      ", which Windows takes for one; keep one of them");
  };
  const auto Unlisted = [&](const std::string& Folder, const Listing& In) {
    return Fail(Refusal::Refused,
                "cannot list the folder " + ShownPath(Request, Folder) + " (" + In.Why + ")");
  };

  if (!Found.Top.Looked) return Out;
  if (!Found.Top.Listed)
    return Fail(Refusal::Misnamed, "cannot list the folder " + ShownPath(Request, "") + " (" +
                                       Found.Top.Why + "); name the simulator's folder");
  const struct {
    const char* Name;
    std::string* Into;
  } Wanted[] = {{"Gauges", &Out.Gauges}, {"Sound", &Out.Sound}, {"Aircraft", &Out.AircraftRoot}};
  std::string Missing;
  // Missing folders are gathered so that one message names them all, such as "no Gauges folder, no
  // Sound folder"; two matching names, or a file in a folder's place, end the search at once.
  for (const auto& Folder : Wanted) {
    const auto Entries = Named(Found.Top, Folder.Name);
    if (Entries.size() > 1) return Ambiguous("", Entries);
    if (Entries.empty()) {
      Missing += std::string(Missing.empty() ? "" : ", ") + "no " + Folder.Name + " folder";
      continue;
    }
    if (Entries.front()->Kind != EntryKind::Folder)
      return Fail(Refusal::Misnamed, ShownPath(Request, Entries.front()->Name) + " is " +
                                         KindText(*Entries.front()) +
                                         ", where the simulator has a folder; name the "
                                         "simulator's own folder");
    *Folder.Into = Entries.front()->Name;
  }
  if (!Missing.empty())
    return Fail(Refusal::Misnamed,
                ShownPath(Request, "") +
                    " does not look like a Flight Simulator 98 folder: it has " + Missing +
                    " (letter case aside); name the simulator's own folder, the one that holds "
                    "Gauges, Sound and Aircraft (if this is it, make the missing folder in it "
                    "and run again)");

  if (!Found.Aircraft.Looked) return Out;
  if (!Found.Aircraft.Listed) return Unlisted(Out.AircraftRoot, Found.Aircraft);
  std::vector<std::string> Names;
  std::vector<const FolderEntry*> Chosen;
  // Plain files are passed over, so a file that shares the aircraft's name neither counts as a
  // match nor makes it ambiguous.
  for (const FolderEntry& Entry : Found.Aircraft.Entries) {
    if (Entry.Kind != EntryKind::Folder) continue;
    Names.push_back(Entry.Name);
    if (SameName(Entry.Name, Request.Aircraft)) Chosen.push_back(&Entry);
  }
  if (Chosen.size() > 1) return Ambiguous(Out.AircraftRoot, Chosen);
  if (Chosen.empty()) {
    std::sort(Names.begin(), Names.end(),
              [](const std::string& A, const std::string& B) { return Lowered(A) < Lowered(B); });
    // Keys[I] is the lowered Names[I], so the position of the nearest key finds the name as
    // spelled on disk. Names must not be reordered after this.
    std::vector<std::string> Keys;
    for (const std::string& Name : Names) Keys.push_back(Lowered(Name));
    std::string Problem = "--aircraft " + Request.Aircraft + ": " +
                          ShownPath(Request, Out.AircraftRoot) +
                          " has no aircraft folder of that name";
    if (const auto Meant = Nearest(Lowered(Request.Aircraft), Keys))
      Problem += "; did you mean " +
                 Names[static_cast<std::size_t>(std::find(Keys.begin(), Keys.end(), *Meant) -
                                                Keys.begin())] +
                 "?";
    if (Names.empty()) {
      Problem += "; it holds no aircraft folders";
    } else {
      Problem += "\nThe aircraft there:";
      for (std::size_t I = 0; I < Names.size(); ++I) Problem += (I ? ", " : " ") + Names[I];
    }
    return Fail(Refusal::Misnamed, Problem);
  }
  Out.Aircraft = Join(Out.AircraftRoot, Chosen.front()->Name);

  if (!Found.Chosen.Looked) return Out;
  if (!Found.Chosen.Listed) return Unlisted(Out.Aircraft, Found.Chosen);
  const auto Panels = Named(Found.Chosen, "Panel");
  if (Panels.size() > 1) return Ambiguous(Out.Aircraft, Panels);
  if (Panels.empty() || Panels.front()->Kind != EntryKind::Folder)
    return Fail(Refusal::Refused,
                ShownPath(Request, Out.Aircraft) +
                    " has no Panel folder, whose panel.cfg lists the gauges of the aircraft's "
                    "panel; choose an aircraft with a panel of its own");
  Out.Panel = Join(Out.Aircraft, Panels.front()->Name);

  if (!Found.Panel.Looked) return Out;
  if (!Found.Panel.Listed) return Unlisted(Out.Panel, Found.Panel);
  const auto Configs = Named(Found.Panel, "panel.cfg");
  if (Configs.size() > 1) return Ambiguous(Out.Panel, Configs);
  if (Configs.empty())
    return Fail(Refusal::Refused, ShownPath(Request, Out.Panel) +
                                      " has no panel.cfg, where the simulator lists the "
                                      "panel's gauges; choose an aircraft with a panel of its own");
  if (Configs.front()->Kind != EntryKind::File)
    return Fail(Refusal::Refused, ShownPath(Request, Join(Out.Panel, Configs.front()->Name)) +
                                      " is " + KindText(*Configs.front()) +
                                      ", not a file; the install edits the panel.cfg file");
  Out.PanelCfg = Join(Out.Panel, Configs.front()->Name);

  if (!Found.Gauges.Looked || !Found.Sound.Looked) return Out;
  if (!Found.Gauges.Listed) return Unlisted(Out.Gauges, Found.Gauges);
  if (!Found.Sound.Listed) return Unlisted(Out.Sound, Found.Sound);
  Out.Complete = true;
  return Out;
}

// Where one file of the request goes: its folder's listing, and what stands
// at its name there.
struct Target {
  const Listing* In = nullptr;
  std::string Folder;
  std::vector<const FolderEntry*> Existing;
  std::string Path;
};

// Any Folder other than Gauges is taken as Sound. A file already there gives Path its spelling on
// disk, so a request for wind.wav over WIND.WAV replaces that file instead of setting a second one
// beside it. With several matches Path takes the first, and PlanInstall refuses the install.
Target TargetOf(const SimSurvey& Found, const Located& At, const std::string& Folder,
                const std::string& Name) {
  Target Out;
  const bool Gauges = SameName(Folder, "Gauges");
  Out.In = Gauges ? &Found.Gauges : &Found.Sound;
  Out.Folder = Gauges ? At.Gauges : At.Sound;
  Out.Existing = Named(*Out.In, Name);
  Out.Path = Join(Out.Folder, Out.Existing.empty() ? Name : Out.Existing.front()->Name);
  return Out;
}

// ---- The record ------------------------------------------------------------

struct RecordEntry {
  std::uint64_t Size = 0;
  std::uint64_t Hash = 0;
  std::string Path;
};

// Takes lines of size, space, 16 hex digits, space, path: "12 00000000000000ff Gauges/a.gau" gives
// Size 12, Hash 255 and the rest as Path, blanks included. The file of a dropped line counts as
// the user's, which errs towards a backup.
std::vector<RecordEntry> ReadRecord(std::string_view Text) {
  std::vector<RecordEntry> Entries;
  while (!Text.empty()) {
    const std::size_t End = Text.find('\n');
    std::string_view Line = Text.substr(0, End);
    Text = End == std::string_view::npos ? std::string_view() : Text.substr(End + 1);
    if (!Line.empty() && Line.back() == '\r') Line.remove_suffix(1);
    if (Line.empty() || Line.front() == '#') continue;
    RecordEntry Entry;
    std::size_t At = 0;
    bool Good = false;
    while (At < Line.size() && Line[At] >= '0' && Line[At] <= '9')
      Entry.Size = Entry.Size * 10 + static_cast<std::uint64_t>(Line[At++] - '0');
    if (At > 0 && At < Line.size() && Line[At] == ' ') {
      const std::size_t Start = ++At;
      while (At < Line.size() && Line[At] != ' ') {
        const char C = Lower(Line[At]);
        const int Digit = C >= '0' && C <= '9' ? C - '0' : C >= 'a' && C <= 'f' ? C - 'a' + 10 : -1;
        if (Digit < 0) break;
        Entry.Hash = Entry.Hash << 4 | static_cast<std::uint64_t>(Digit);
        ++At;
      }
      // A character that is no hex digit stops the loop short of a space and fails here, as do 15
      // or 17 digits; At + 1 < Line.size() demands at least one character of path.
      Good = At - Start == 16 && At + 1 < Line.size() && Line[At] == ' ';
    }
    if (!Good) continue;  // not of ours: the next record is written whole again
    Entry.Path = std::string(Line.substr(At + 1));
    Entries.push_back(std::move(Entry));
  }
  return Entries;
}

std::string RecordText(const std::vector<RecordEntry>& Entries) {
  std::string Out =
      "# gearwind install: the files it put in place here, so that the next install\r\n"
      "# knows them as its own and replaces them without keeping them as .orig.\r\n"
      "# size, FNV-1a 64-bit hash, path in the simulator's folder\r\n";
  for (const RecordEntry& Entry : Entries) {
    // The longest head is 20 digits, a space, 16 hex digits, a space and the closing zero, 39
    // bytes in all. The path is added outside the buffer since its length has no bound.
    char Line[48];
    std::snprintf(Line, sizeof Line, "%llu %016llx ", static_cast<unsigned long long>(Entry.Size),
                  static_cast<unsigned long long>(Entry.Hash));
    Out += Line + Entry.Path + "\r\n";
  }
  return Out;
}

// Updates a known path in place and adds a new one at the end, so the order of entries holds and
// RecordText gives the same bytes when nothing changed; PlanInstall compares those texts to decide
// whether to write the record.
void Remember(std::vector<RecordEntry>& Entries, const std::string& Path, std::string_view Bytes) {
  for (RecordEntry& Entry : Entries)
    if (SameName(Entry.Path, Path)) {
      Entry = {Bytes.size(), RecordHash(Bytes), Path};
      return;
    }
  Entries.push_back({Bytes.size(), RecordHash(Bytes), Path});
}

// True only when the file still has the size and hash recorded for it. A file edited since, or one
// with no entry, gives false and is treated as the user's.
bool Ours(const std::vector<RecordEntry>& Entries, const std::string& Path,
          std::string_view Bytes) {
  for (const RecordEntry& Entry : Entries)
    if (SameName(Entry.Path, Path))
      return Entry.Size == Bytes.size() && Entry.Hash == RecordHash(Bytes);
  return false;
}

}  // namespace

std::uint64_t RecordHash(std::string_view Bytes) {
  std::uint64_t Hash = 0xCBF29CE484222325ull;
  for (char C : Bytes) {
    // The cast matters where char is signed: byte 0xFF would otherwise widen to all ones and flip
    // the upper 56 bits too. Records on disk hold these hashes, so a change here would make
    // earlier installs' files look like the user's.
    Hash ^= static_cast<unsigned char>(C);
    Hash *= 0x100000001B3ull;
  }
  return Hash;
}

// Backups and the record count as writes too; FormatPlanSummary and ApplyInstall both take 0 to
// mean nothing to do.
std::size_t InstallPlan::Writes() const {
  std::size_t Count = 0;
  for (const PlannedFile& File : Files) Count += File.What != Change::Same;
  return Count;
}

// Alternates listing with Locate, since each level's path is known only once the level above has
// been listed. On a refusal it returns what it has without the reason, which PlanInstall finds
// again by running Locate over the same survey.
SimSurvey Survey(SimFolder& Folder, const InstallRequest& Request) {
  SimSurvey Found;
  const auto Look = [&Folder](Listing& Into, const std::string& Path) {
    Into.Looked = true;
    Into.Listed = Folder.List(Path, Into.Entries, Into.Why);
  };
  const auto Fetch = [&](const std::string& Path) {
    FileBytes& Into = Found.Files[Path];
    Into.Read = Folder.Read(Path, Into.Bytes, Into.Why);
  };
  Look(Found.Top, "");
  Located At = Locate(Found, Request);
  if (At.Status != Refusal::None) return Found;
  Look(Found.Gauges, At.Gauges);
  Look(Found.Sound, At.Sound);
  Look(Found.Aircraft, At.AircraftRoot);
  if (At = Locate(Found, Request); At.Status != Refusal::None) return Found;
  Look(Found.Chosen, At.Aircraft);
  if (At = Locate(Found, Request); At.Status != Refusal::None) return Found;
  Look(Found.Panel, At.Panel);
  if (At = Locate(Found, Request); !At.Complete) return Found;

  Fetch(At.PanelCfg);
  // Only a single plain file is read. Duplicates and folders in the way are left unread, and
  // PlanInstall refuses them from the listing alone.
  for (const InstallFile& File : Request.Files) {
    const Target Place = TargetOf(Found, At, File.Folder, File.Name);
    if (Place.Existing.size() == 1 && Place.Existing.front()->Kind == EntryKind::File)
      Fetch(Place.Path);
  }
  const Target Record = TargetOf(Found, At, "Gauges", std::string(RecordName));
  if (Record.Existing.size() == 1 && Record.Existing.front()->Kind == EntryKind::File)
    Fetch(Record.Path);
  return Found;
}

// Decides from the survey alone and touches no folder. Files come out in the order they are to be
// staged: the request's files, panel.cfg, then the record, with each backup just ahead of the file
// it saves.
InstallPlan PlanInstall(const SimSurvey& Found, const InstallRequest& Request) {
  InstallPlan Plan;
  // Starts from an empty plan, so a refusal part way through carries none of the files already
  // planned.
  const auto Refuse = [&Plan](Refusal Status, std::string Problem) {
    InstallPlan Refused;
    Refused.Status = Status;
    Refused.Problem = std::move(Problem);
    Plan = std::move(Refused);
    return Plan;
  };
  const Located At = Locate(Found, Request);
  if (At.Status != Refusal::None) return Refuse(At.Status, At.Problem);
  if (!At.Complete)
    return Refuse(Refusal::Refused,
                  "the survey of " + ShownPath(Request, "") + " was not finished");

  const auto Shown = [&Request](const std::string& Path) { return ShownPath(Request, Path); };
  const auto BytesOf = [&Found](const std::string& Path) -> const FileBytes* {
    const auto It = Found.Files.find(Path);
    return It == Found.Files.end() ? nullptr : &It->second;
  };
  // A file in the way of a write, or one that cannot be read: what to say.
  const auto Blocked = [&](const Target& Place) -> std::string {
    if (Place.Existing.size() > 1)
      return Shown(Place.Folder) + " holds both " + Both(Place.Existing) +
             ", which Windows takes for one file; keep one of them";
    // Existing must not be empty here; both callers check that first. An empty answer also means
    // that the bytes were read, which lets them use BytesOf without a null check.
    const FolderEntry& Entry = *Place.Existing.front();
    if (Entry.Kind != EntryKind::File)
      return Shown(Place.Path) + " is " + KindText(Entry) +
             ", not a file; the install replaces only files: move it out of the way";
    const FileBytes* Bytes = BytesOf(Place.Path);
    if (Bytes == nullptr || !Bytes->Read)
      return "cannot read " + Shown(Place.Path) + " (" + (Bytes ? Bytes->Why : "not surveyed") +
             "); the install reads a file before it replaces it, to keep it as .orig";
    return {};
  };
  const auto BackupFree = [&](const Listing& In, const std::string& Folder,
                              const std::string& Path) -> std::string {
    // Compared case aside, so an older backup spelled in other letters still blocks the install.
    const std::string Name = LastName(Path) + std::string(BackupSuffix);
    if (Named(In, Name).empty()) return {};
    return Shown(Join(Folder, Named(In, Name).front()->Name)) + " is there already, and " +
           Shown(Path) +
           " is not a file the last install wrote; the install keeps every file it replaces as "
           "NAME.orig and never writes over one: move " +
           Named(In, Name).front()->Name +
           " somewhere safe (or delete it, if the file it holds is not needed), then run again";
  };

  // The record of the last install.
  const Target RecordPlace = TargetOf(Found, At, "Gauges", std::string(RecordName));
  std::vector<RecordEntry> Record;
  std::string RecordWas;
  if (!RecordPlace.Existing.empty()) {
    if (std::string Problem = Blocked(RecordPlace); !Problem.empty())
      return Refuse(Refusal::Refused, Problem);
    RecordWas = BytesOf(RecordPlace.Path)->Bytes;
    Record = ReadRecord(RecordWas);
  }
  // Starts as a copy, so entries this request does not touch, such as another aircraft's
  // panel.cfg, stay known. Ours is asked of Record, never of Next, which may already hold the new
  // bytes.
  std::vector<RecordEntry> Next = Record;

  for (const InstallFile& File : Request.Files) {
    const Target Place = TargetOf(Found, At, File.Folder, File.Name);
    // Done for unchanged files too: once they are recorded, a later install can replace them
    // without a backup.
    Remember(Next, Place.Path, File.Bytes);
    if (Place.Existing.empty()) {
      Plan.Files.push_back({Place.Path, Change::New, File.Bytes, {}});
      continue;
    }
    if (std::string Problem = Blocked(Place); !Problem.empty())
      return Refuse(Refusal::Refused, Problem);
    const std::string& Was = BytesOf(Place.Path)->Bytes;
    if (Was == File.Bytes) {
      Plan.Files.push_back({Place.Path, Change::Same, {}, {}});
    } else if (Ours(Record, Place.Path, Was)) {
      Plan.Files.push_back({Place.Path, Change::ReplaceOurs, File.Bytes, {}, true});
    } else {
      if (std::string Problem = BackupFree(*Place.In, Place.Folder, Place.Path); !Problem.empty())
        return Refuse(Refusal::Refused, Problem);
      const std::string Backup = Place.Path + std::string(BackupSuffix);
      // The backup is planned as a file of its own, written from the surveyed bytes.
      Plan.Files.push_back({Backup, Change::Backup, Was, {}});
      Plan.Files.push_back({Place.Path, Change::Replace, File.Bytes, Backup, true});
    }
  }

  Plan.Aircraft = LastName(At.Aircraft);
  Plan.PanelPath = At.PanelCfg;
  const FileBytes* Panel = BytesOf(At.PanelCfg);
  if (Panel == nullptr || !Panel->Read)
    return Refuse(Refusal::Refused, "cannot read " + Shown(At.PanelCfg) + " (" +
                                        (Panel ? Panel->Why : "not surveyed") + ")");
  PanelEdit Edit = AddGaugeLines(Panel->Bytes, Request.Gauges);
  if (!Edit.Done)
    return Refuse(Refusal::Refused,
                  Shown(At.PanelCfg) +
                      (Edit.ProblemLine > 0 ? ":" + std::to_string(Edit.ProblemLine) : "") + ": " +
                      Edit.Problem + "; the panel.cfg is left as it is, and nothing was installed");
  Plan.PanelFound = Edit.Found;
  Plan.PanelAdded = Edit.Added;
  // With no line to add, panel.cfg is neither planned nor recorded afresh, so edits the user made
  // to it since still keep it from counting as the install's own.
  if (!Edit.Added.empty()) {
    Plan.PanelOurs = Ours(Record, At.PanelCfg, Panel->Bytes);
    if (Plan.PanelOurs) {
      Plan.Files.push_back({At.PanelCfg, Change::ReplaceOurs, Edit.Bytes, {}, true});
    } else {
      if (std::string Problem = BackupFree(Found.Panel, At.Panel, At.PanelCfg); !Problem.empty())
        return Refuse(Refusal::Refused, Problem);
      Plan.PanelBackup = At.PanelCfg + std::string(BackupSuffix);
      Plan.Files.push_back({Plan.PanelBackup, Change::Backup, Panel->Bytes, {}});
      Plan.Files.push_back({At.PanelCfg, Change::Replace, Edit.Bytes, Plan.PanelBackup, true});
    }
    // Records the edited bytes, so a later edit of a panel.cfg nobody has changed since needs no
    // second backup.
    Remember(Next, At.PanelCfg, Edit.Bytes);
  }

  // Built after the last refusal is past. An unchanged text is left out, which lets a repeated
  // install end with no writes at all.
  const std::string RecordNow = RecordText(Next);
  if (RecordPlace.Existing.empty() || RecordNow != RecordWas)
    Plan.Files.push_back(
        {RecordPlace.Path, Change::Record, RecordNow, {}, !RecordPlace.Existing.empty()});
  return Plan;
}

std::string FormatPlan(const InstallPlan& Plan, const InstallRequest& Request) {
  const auto Shown = [&Request](const std::string& Path) { return ShownPath(Request, Path); };
  std::string Out = "Install into " + Shown("") + ", aircraft " + Plan.Aircraft + ":\n";
  const auto Row = [&Out](const char* What, const std::string& Text) {
    char Head[16];
    std::snprintf(Head, sizeof Head, "  %-10s ", What);
    Out += Head + Text + "\n";
  };
  bool PanelShown = false;
  const PlannedFile* Record = nullptr;
  for (const PlannedFile& File : Plan.Files) {
    const bool IsPanel = File.Path == Plan.PanelPath;
    switch (File.What) {
      case Change::New:
        Row("new", Shown(File.Path));
        break;
      case Change::Replace:
        Row(IsPanel ? "edit" : "replace",
            Shown(File.Path) + " (kept as " + LastName(File.BackupPath) + ")");
        break;
      case Change::ReplaceOurs:
        Row(IsPanel ? "edit" : "replace", Shown(File.Path) + " (the last install's, so no backup)");
        break;
      case Change::Same:
        Row("unchanged", Shown(File.Path));
        break;
      case Change::Backup:
        break;
      case Change::Record:
        Record = &File;
        break;
    }
    if (IsPanel && File.What != Change::Backup) {
      PanelShown = true;
      for (const PanelLine& Line : Plan.PanelAdded)
        Out += "               line " + std::to_string(Line.Line) + " added: " + Line.Text + "\n";
    }
  }
  // When no line was added, Files holds no entry for panel.cfg, so its row comes from here.
  if (!PanelShown && !Plan.PanelPath.empty()) Row("unchanged", Shown(Plan.PanelPath));
  for (const PanelGaugeFound& Line : Plan.PanelFound)
    Out += "               line " + std::to_string(Line.Line) + " [" + Line.Section + "] lists " +
           Line.Gauge + " already: " + Line.Text + "\n";
  if (Record != nullptr) Row("record", Shown(Record->Path));
  return Out;
}

std::string FormatPlanSummary(const InstallPlan& Plan, bool DryRun) {
  if (Plan.Writes() == 0)
    return "Nothing to do: the gauge, its sounds and its panel line are in place already.\n";
  std::size_t New = 0, Replaced = 0, Kept = 0, Same = 0;
  // The record falls in none of these counts, so a plan that only renews it reports 0 new files
  // and 0 replaced.
  for (const PlannedFile& File : Plan.Files) {
    New += File.What == Change::New;
    Replaced += File.What == Change::Replace || File.What == Change::ReplaceOurs;
    Kept += File.What == Change::Backup;
    Same += File.What == Change::Same;
  }
  const std::string Counts = std::to_string(New) + (New == 1 ? " new file, " : " new files, ") +
                             std::to_string(Replaced) + " replaced (" + std::to_string(Kept) +
                             " kept as .orig), " + std::to_string(Same) + " unchanged";
  if (DryRun) return "Nothing written (--dry-run); the install would give " + Counts + ".\n";
  return "Installed: " + Counts + ".\n";
}

// The first failure to stage returns before Commit, with Why set. The message says that the folder
// is as it was, which relies on Stage and Commit leaving it so when they fail.
bool ApplyInstall(const InstallPlan& Plan, const InstallRequest& Request, SimFolder& Folder,
                  std::string& Why) {
  if (Plan.Status != Refusal::None) {
    Why = Plan.Problem;
    return false;
  }
  if (Plan.Writes() == 0) return true;
  const auto Failed = [&Why, &Request](const std::string& Reason) {
    Why = Reason + "; nothing was installed, and " + ShownPath(Request, "") + " is as it was";
    return false;
  };
  for (const PlannedFile& File : Plan.Files) {
    // The plan gives such a file no bytes, so staging it would put an empty file over a good one.
    if (File.What == Change::Same) continue;
    std::string Reason;
    if (!Folder.Stage(File.Path, File.Bytes, File.Replaces, Reason)) return Failed(Reason);
  }
  std::string Reason;
  if (!Folder.Commit(Reason)) return Failed(Reason);
  return true;
}

}  // namespace gearwind
