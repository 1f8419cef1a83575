// The install's survey, plan and apply over a folder held in memory, as the
// studio page will drive them: which files go where, what is replaced and
// kept, what is refused and why, and that a failed write leaves the folder
// as it was.
#include "tools/install/install_plan.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace gearwind {
namespace {

// A simulator's folder in memory, letter case kept as on Linux.
class MemoryFolder : public SimFolder {
 public:
  // Records the folder and each folder above it, since List finds only paths held in Folders:
  // "Aircraft/Cessna/Panel" also adds "Aircraft" and "Aircraft/Cessna".
  void Dir(const std::string& Path) {
    for (std::size_t At = Path.find('/'); At != std::string::npos; At = Path.find('/', At + 1))
      Folders.insert(Path.substr(0, At));
    Folders.insert(Path);
  }
  void File(const std::string& Path, const std::string& Bytes) {
    // A file at the top has no '/' and so no parent to add.
    if (Path.find('/') != std::string::npos) Dir(Path.substr(0, Path.rfind('/')));
    Files[Path] = Bytes;
  }
  // Path needs a '/': without one, rfind gives npos and the whole name would be recorded as a
  // folder too.
  void Pipe(const std::string& Path) {
    Dir(Path.substr(0, Path.rfind('/')));
    Pipes.insert(Path);
  }

  bool List(const std::string& Folder, std::vector<FolderEntry>& Entries,
            std::string& Why) override {
    // "" is the top folder, which Dir does not record, so it is let through without a lookup.
    if (!Folder.empty() && !Folders.count(Folder)) {
      Why = "no such folder";
      return false;
    }
    // The closing '/' keeps a folder from matching a sibling whose name merely begins the same
    // way.
    const std::string Prefix = Folder.empty() ? "" : Folder + "/";
    const auto Add = [&](const std::string& Path, EntryKind Kind, const char* What) {
      if (Path.rfind(Prefix, 0) != 0) return;
      const std::string Rest = Path.substr(Prefix.size());
      // Keeps direct children only. Listing "Aircraft", the path "Aircraft/A320" leaves "A320" and
      // is added, while "Aircraft/A320/Panel" leaves "A320/Panel" and is dropped.
      if (Rest.empty() || Rest.find('/') != std::string::npos) return;
      Entries.push_back({Rest, Kind, What});
    };
    // Entries come out sorted by byte value within each kind, capitals first, so SOUND precedes
    // Sound.
    for (const auto& Path : Folders) Add(Path, EntryKind::Folder, "");
    for (const auto& [Path, Bytes] : Files) Add(Path, EntryKind::File, "");
    for (const auto& Path : Pipes) Add(Path, EntryKind::Other, "a named pipe");
    return true;
  }
  bool Read(const std::string& Path, std::string& Bytes, std::string& Why) override {
    // The lookup is exact in letter case, so a caller has to pass the name as List gave it. A pipe
    // or a folder is not in Files and fails here.
    const auto It = Files.find(Path);
    if (It == Files.end()) {
      Why = "no such file";
      return false;
    }
    Bytes = It->second;
    return true;
  }
  bool Stage(const std::string& Path, std::string_view Bytes, bool Replaces,
             std::string& Why) override {
    // Compares with the number staged so far: with FailStage 2, two files are taken and the third
    // is refused. The default of -1 matches no count.
    if (static_cast<int>(Staged.size()) == FailStage) {
      Why = "cannot write " + Path + ": the disk is full";
      return false;
    }
    // Holds the planner to its Replaces flag: a plan that calls a file new while one stands there
    // fails here instead of overwriting it.
    if (!Replaces && Files.count(Path)) {
      Why = Path + " is there already";
      return false;
    }
    // Copies the bytes, because the view may not outlive this call and they are needed until
    // Commit.
    Staged.emplace_back(Path, std::string(Bytes));
    return true;
  }
  bool Commit(std::string& Why) override {
    // Fails before Files is touched, which gives the all-or-nothing result the interface promises.
    if (FailCommit) {
      Why = "cannot put the files in place";
      return false;
    }
    for (const auto& [Path, Bytes] : Staged) Files[Path] = Bytes;
    Staged.clear();
    return true;
  }

  std::set<std::string> Folders, Pipes;
  std::map<std::string, std::string> Files;
  std::vector<std::pair<std::string, std::string>> Staged;
  int FailStage = -1;  // the staging that fails, counted from 0
  bool FailCommit = false;
};

const std::string Panel = "[Window00]\r\ngauge00=A320!Attitude, 10, 10\r\n";

// Flight Simulator 98 with one aircraft and nothing of ours.
MemoryFolder Simulator() {
  MemoryFolder Sim;
  Sim.Dir("Gauges");
  Sim.Dir("Sound");
  Sim.File("Aircraft/A320/Panel/panel.cfg", Panel);
  // Has a Panel folder but no panel.cfg, for the case of an aircraft without a panel.
  Sim.Dir("Aircraft/Cessna/Panel");
  return Sim;
}

InstallRequest Request() {
  InstallRequest Out;
  Out.Shown = "FS98";
  // In lower case while the folder on disk is A320, so each case that keeps this name also tests
  // the match with letter case aside.
  Out.Aircraft = "a320";
  Out.Gauges = {"QUAV_Gear_Wind"};
  Out.Files = {{"Gauges", "QUAV_Gear_Wind.gau", "MZ the gauge"},
               {"Sound", "QUAV_A320_gear_1.wav", "RIFF one"},
               {"Sound", "QUAV_A320_gear_1_dn.wav", "RIFF two"}};
  return Out;
}

InstallPlan Plan(MemoryFolder& Sim, const InstallRequest& Asked = Request()) {
  return PlanInstall(Survey(Sim, Asked), Asked);
}

// Installs once and says whether it went through.
bool Install(MemoryFolder& Sim, const InstallRequest& Asked = Request()) {
  std::string Why;
  const bool Done = ApplyInstall(Plan(Sim, Asked), Asked, Sim, Why);
  // EXPECT and not ASSERT, which returns without a value and so does not compile in a function
  // that returns bool. Setups that ignore the result still get the failure reported.
  EXPECT_TRUE(Done) << Why;
  return Done;
}

using Changes = std::map<std::string, Change>;

// Keyed by path, so a comparison covers which files are touched and how, but not the order in
// which the plan lists them.
Changes ChangesOf(const InstallPlan& Made) {
  Changes Out;
  for (const PlannedFile& File : Made.Files) Out[File.Path] = File.What;
  return Out;
}

// Setup changes the folder and the request before the survey is taken; the other fields are what
// the plan must then give.
struct PlanCase {
  const char* Name;
  std::function<void(MemoryFolder&, InstallRequest&)> Setup;
  Refusal Status;
  const char* Says;  // a piece of the problem, or of the plan as shown
  Changes Wanted;    // every file the plan touches; empty for a refusal
};

// Stands above Cases, which copies it: objects in one source file are initialized in the order
// they are defined. panel.cfg counts twice, once as its backup and once as the edited file.
const Changes FirstInstall = {
    {"Gauges/QUAV_Gear_Wind.gau", Change::New},
    {"Sound/QUAV_A320_gear_1.wav", Change::New},
    {"Sound/QUAV_A320_gear_1_dn.wav", Change::New},
    {"Aircraft/A320/Panel/panel.cfg.orig", Change::Backup},
    {"Aircraft/A320/Panel/panel.cfg", Change::Replace},
    {"Gauges/QUAV_Gear_Wind_install.txt", Change::Record},
};

const PlanCase Cases[] = {
    {"Fresh", [](MemoryFolder&, InstallRequest&) {}, Refusal::None,
     "line 3 added: gauge01=QUAV_Gear_Wind, 0, 0", FirstInstall},
    {"SecondInstallChangesNothing",
     [](MemoryFolder& Sim, InstallRequest&) { Install(Sim); },
     Refusal::None,
     "[Window00] lists QUAV_Gear_Wind already",
     {{"Gauges/QUAV_Gear_Wind.gau", Change::Same},
      {"Sound/QUAV_A320_gear_1.wav", Change::Same},
      {"Sound/QUAV_A320_gear_1_dn.wav", Change::Same}}},
    {"AUsersSoundIsKept",
     [](MemoryFolder& Sim, InstallRequest&) { Sim.File("Sound/QUAV_A320_gear_1.wav", "mine"); },
     Refusal::None,
     "(kept as QUAV_A320_gear_1.wav.orig)",
     {{"Gauges/QUAV_Gear_Wind.gau", Change::New},
      {"Sound/QUAV_A320_gear_1.wav.orig", Change::Backup},
      {"Sound/QUAV_A320_gear_1.wav", Change::Replace},
      {"Sound/QUAV_A320_gear_1_dn.wav", Change::New},
      {"Aircraft/A320/Panel/panel.cfg.orig", Change::Backup},
      {"Aircraft/A320/Panel/panel.cfg", Change::Replace},
      {"Gauges/QUAV_Gear_Wind_install.txt", Change::Record}}},
    {"TheLastInstallsFilesReplacedWithoutABackup",
     [](MemoryFolder& Sim, InstallRequest& Asked) {
       Sim.File("Sound/QUAV_A320_gear_1.wav", "mine");
       Install(Sim);  // keeps "mine" as the .orig
       // A second gauge makes panel.cfg need another edit; with the first alone it would be left
       // unwritten.
       Asked.Gauges.push_back("QUAV_Gear_Recorder");
       // The request now differs from the disk, so the file is not Same, while the disk still
       // holds the "RIFF one" that the record lists. Hence ReplaceOurs, and no Backup entry: the
       // .orig keeps "mine".
       Asked.Files[1].Bytes = "RIFF one, fitted again";
     },
     Refusal::None,
     "(the last install's, so no backup)",
     {{"Gauges/QUAV_Gear_Wind.gau", Change::Same},
      {"Sound/QUAV_A320_gear_1.wav", Change::ReplaceOurs},
      {"Sound/QUAV_A320_gear_1_dn.wav", Change::Same},
      {"Aircraft/A320/Panel/panel.cfg", Change::ReplaceOurs},
      {"Gauges/QUAV_Gear_Wind_install.txt", Change::Record}}},
    {"AnOrigIsNeverWrittenOver",
     [](MemoryFolder& Sim, InstallRequest&) {
       Sim.File("Sound/QUAV_A320_gear_1.wav", "mine");
       // The backup in the way differs in letter case from the name the install would give it, and
       // must still be found.
       Sim.File("Sound/quav_a320_gear_1.wav.ORIG", "older");
     },
     Refusal::Refused,
     "FS98/Sound/quav_a320_gear_1.wav.ORIG is there already, and "
     "FS98/Sound/QUAV_A320_gear_1.wav is not a file the last install wrote",
     {}},
    {"AChangedPanelIsNotOurs",
     [](MemoryFolder& Sim, InstallRequest& Asked) {
       Install(Sim);
       // The added line changes the hash, so the record no longer vouches for panel.cfg. It would
       // need a backup, but the first install's .orig already has that name.
       Sim.Files["Aircraft/A320/Panel/panel.cfg"] += "gauge05=Clock, 1, 1\r\n";
       // Without a gauge to add, the panel would need no write and there would be nothing to
       // refuse.
       Asked.Gauges.push_back("QUAV_Gear_Recorder");
     },
     Refusal::Refused,
     "FS98/Aircraft/A320/Panel/panel.cfg.orig is there already",
     {}},
    {"LetterCaseOfTheFolders",
     [](MemoryFolder& Sim, InstallRequest&) {
       // Starts from an empty folder, since adding GAUGES beside Gauges would be refused as two
       // folders Windows takes for one.
       Sim = MemoryFolder();
       Sim.Dir("GAUGES");
       // Holds the requested bytes under another spelling, so it counts as unchanged and keeps its
       // name on disk. The second sound is missing and gets the name from the request.
       Sim.File("sound/quav_a320_gear_1.WAV", "RIFF one");
       Sim.File("aircraft/A320/PANEL/Panel.CFG", Panel);
     },
     Refusal::None,
     "unchanged  FS98/sound/quav_a320_gear_1.WAV",
     {{"GAUGES/QUAV_Gear_Wind.gau", Change::New},
      {"sound/quav_a320_gear_1.WAV", Change::Same},
      {"sound/QUAV_A320_gear_1_dn.wav", Change::New},
      {"aircraft/A320/PANEL/Panel.CFG.orig", Change::Backup},
      {"aircraft/A320/PANEL/Panel.CFG", Change::Replace},
      {"GAUGES/QUAV_Gear_Wind_install.txt", Change::Record}}},
    {"NotASimulatorFolder",
     [](MemoryFolder& Sim, InstallRequest&) {
       Sim = MemoryFolder();
       Sim.Dir("Gauges");
       // The aircraft is complete, which leaves the Sound folder as the only thing lacking.
       Sim.Dir("Aircraft/A320/Panel");
     },
     Refusal::Misnamed,
     "FS98 does not look like a Flight Simulator 98 folder: it has no Sound folder",
     {}},
    {"UnknownAircraft",
     [](MemoryFolder&, InstallRequest& Asked) { Asked.Aircraft = "A321"; },
     Refusal::Misnamed,
     "--aircraft A321: FS98/Aircraft has no aircraft folder of that name; did you mean A320?\n"
     "The aircraft there: A320, Cessna",
     {}},
    {"AnAircraftWithoutAPanel",
     [](MemoryFolder&, InstallRequest& Asked) { Asked.Aircraft = "cessna"; },
     Refusal::Refused,
     "FS98/Aircraft/Cessna/Panel has no panel.cfg",
     {}},
    {"TwoFoldersWindowsTakesForOne",
     [](MemoryFolder& Sim, InstallRequest&) { Sim.Dir("SOUND"); },
     Refusal::Refused,
     "FS98 holds both SOUND and Sound, which Windows takes for one",
     {}},
    {"APipeInAFilesPlace",
     [](MemoryFolder& Sim, InstallRequest&) { Sim.Pipe("Sound/QUAV_A320_gear_1_dn.wav"); },
     Refusal::Refused,
     "FS98/Sound/QUAV_A320_gear_1_dn.wav is a named pipe, not a file; the install replaces only "
     "files",
     {}},
    {"APanelItCannotRead",
     [](MemoryFolder& Sim, InstallRequest&) {
       // The second line lacks its '=', hence the ":2:" in the message.
       Sim.Files["Aircraft/A320/Panel/panel.cfg"] = "[Window00]\r\ngauge00 Attitude\r\n";
     },
     Refusal::Refused,
     "FS98/Aircraft/A320/Panel/panel.cfg:2: 'gauge00 Attitude' is a gauge line that does not "
     "read",
     {}},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PlanCase. Without it, a failing case would be printed as raw bytes.
void PrintTo(const PlanCase& Case, std::ostream* Out) {
  *Out << Case.Name;
}

class PlanTable : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PlanTable, FilesAndMessages) {
  const PlanCase& Case = GetParam();
  MemoryFolder Sim = Simulator();
  InstallRequest Asked = Request();
  Case.Setup(Sim, Asked);
  const InstallPlan Made = Plan(Sim, Asked);
  EXPECT_EQ(Made.Status, Case.Status) << Made.Problem;
  // A refused plan is judged by its Problem, any other by the text shown to the user.
  const std::string Said = Made.Status == Refusal::None ? FormatPlan(Made, Asked) : Made.Problem;
  EXPECT_NE(Said.find(Case.Says), std::string::npos) << Said;
  // A refusal's Wanted is empty, so this also checks that a refused plan lists no files.
  EXPECT_EQ(ChangesOf(Made), Case.Wanted) << Said;
}

// Names the tests after the cases. GoogleTest needs these names unique and made of letters, digits
// or underscores, so a new case's Name must keep to that.
INSTANTIATE_TEST_SUITE_P(Folders, PlanTable, ::testing::ValuesIn(Cases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// What goes where, byte for byte: the backup holds what stood there, the
// record names every file the install put in place.
TEST(Install, WritesTheBytesAndKeepsWhatItReplaced) {
  MemoryFolder Sim = Simulator();
  Sim.File("Sound/QUAV_A320_gear_1.wav", "mine");
  ASSERT_TRUE(Install(Sim));
  EXPECT_EQ(Sim.Files["Gauges/QUAV_Gear_Wind.gau"], "MZ the gauge");
  EXPECT_EQ(Sim.Files["Sound/QUAV_A320_gear_1.wav"], "RIFF one");
  EXPECT_EQ(Sim.Files["Sound/QUAV_A320_gear_1.wav.orig"], "mine");
  EXPECT_EQ(Sim.Files["Aircraft/A320/Panel/panel.cfg.orig"], Panel);
  EXPECT_EQ(Sim.Files["Aircraft/A320/Panel/panel.cfg"], Panel + "gauge01=QUAV_Gear_Wind, 0, 0\r\n");
  // operator[] gives an empty string when the record is missing, and the searches below then fail.
  const std::string& Record = Sim.Files["Gauges/QUAV_Gear_Wind_install.txt"];
  for (const char* Path : {"Gauges/QUAV_Gear_Wind.gau", "Sound/QUAV_A320_gear_1.wav",
                           "Sound/QUAV_A320_gear_1_dn.wav", "Aircraft/A320/Panel/panel.cfg"})
    EXPECT_NE(Record.find(std::string(" ") + Path + "\r\n"), std::string::npos) << Record;
  EXPECT_EQ(Record.find(".orig\r\n"), std::string::npos) << Record;
}

// A failure to stage any one file, or to commit, leaves every file as it was.
TEST(Install, AFailedWriteLeavesTheFolderAsItWas) {
  const MemoryFolder Before = [] {
    MemoryFolder Sim = Simulator();
    Sim.File("Sound/QUAV_A320_gear_1.wav", "mine");
    return Sim;
  }();
  const std::size_t Writes = [&] {
    MemoryFolder Sim = Before;
    return Plan(Sim).Writes();
  }();
  // The gauge, two sounds, panel.cfg, two .orig backups and the record. A plan with fewer writes
  // would make the loop below test less.
  ASSERT_EQ(Writes, 7u);
  // One round more than there are writes: rounds 0 to 6 fail at that staging, round 7 stages
  // everything and fails at Commit.
  for (int Failing = 0; Failing <= static_cast<int>(Writes); ++Failing) {
    // A fresh copy each round, because a failed round leaves its files in Staged and would shift
    // the count FailStage is compared with.
    MemoryFolder Sim = Before;
    const bool AtCommit = Failing == static_cast<int>(Writes);
    Sim.FailStage = AtCommit ? -1 : Failing;
    Sim.FailCommit = AtCommit;
    const InstallRequest Asked = Request();
    std::string Why;
    EXPECT_FALSE(ApplyInstall(Plan(Sim, Asked), Asked, Sim, Why));
    EXPECT_NE(Why.find("nothing was installed, and FS98 is as it was"), std::string::npos) << Why;
    EXPECT_EQ(Sim.Files, Before.Files) << "failing at write " << Failing;
  }
}

TEST(Install, ARefusedPlanWritesNothing) {
  MemoryFolder Sim = Simulator();
  InstallRequest Asked = Request();
  Asked.Aircraft = "Concorde";
  std::string Why;
  EXPECT_FALSE(ApplyInstall(Plan(Sim, Asked), Asked, Sim, Why));
  EXPECT_NE(Why.find("--aircraft Concorde"), std::string::npos) << Why;
  // Stage keeps what it takes until a Commit succeeds, so an empty list after the failure shows
  // that nothing was staged.
  EXPECT_TRUE(Sim.Staged.empty());
}

}  // namespace
}  // namespace gearwind
