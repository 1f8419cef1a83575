// gearwind install into folders laid out as Flight Simulator 98's: the files
// it writes, the backups it keeps, the one line it adds to panel.cfg, what a
// second install does, the panels and folders it refuses, and that a write
// that fails leaves the simulator's folder as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <map>

#include "tests/tool/tool_fixture.h"
#include "tools/sounds/demo_sounds.h"

namespace {

using gearwind::SlotFileName;

// A 32-bit Windows DLL's headers, as far as the install reads them, and a
// body that tells one build from another.
std::string WindowsDll(const std::string& Body = "a build", std::uint16_t Machine = 0x014C,
                       bool Dll = true) {
  std::string Bytes(0x80, '\0');
  Bytes[0] = 'M';
  Bytes[1] = 'Z';
  Bytes[0x3C] = 0x40;
  std::memcpy(&Bytes[0x40], "PE\0\0", 4);
  Bytes[0x44] = static_cast<char>(Machine & 0xFF);
  Bytes[0x45] = static_cast<char>(Machine >> 8);
  Bytes[0x56] = 0x02;                                  // executable
  Bytes[0x57] = static_cast<char>(Dll ? 0x21 : 0x01);  // 32-bit machine, and a DLL
  return Bytes + Body;
}

const std::string Panel =
    "[Window00]\r\nfile=panel.bmp\r\ngauge00=A320!Attitude, 10, 10\r\ngauge01=A320!Airspeed, "
    "50, 50\r\n\r\n[Window01]\r\ngauge00=Compass, 1, 1\r\n";

// What stands at each path under a folder, as far as an install could
// change it: kind, bytes and when they were last written.
struct Node {
  mode_t Type = 0;
  std::string Content;
  long long Written = 0;
  bool operator==(const Node&) const = default;
};

std::map<std::string, Node> StateOf(const fs::path& Folder) {
  std::map<std::string, Node> State;
  for (auto It = fs::recursive_directory_iterator(Folder); It != fs::end(It); ++It) {
    struct stat Info;
    EXPECT_EQ(lstat(It->path().c_str(), &Info), 0) << It->path();
    Node Entry{Info.st_mode & S_IFMT, {}, 0};
    if (S_ISREG(Info.st_mode)) {
      Entry.Content = ReadText(It->path());
      Entry.Written = Info.st_mtim.tv_sec * 1000000000LL + Info.st_mtim.tv_nsec;
    }
    State[fs::relative(It->path(), Folder).string()] = Entry;
  }
  return State;
}

std::vector<std::string> Keys(const std::map<std::string, Node>& State) {
  std::vector<std::string> Out;
  for (const auto& [Path, Entry] : State) Out.push_back(Path);
  return Out;
}

// The lines of Text, each with its own ending.
std::vector<std::string> LinesOf(const std::string& Text) {
  std::vector<std::string> Lines;
  std::size_t Start = 0;
  for (std::size_t At = 0; At < Text.size(); ++At) {
    const bool Pair = Text[At] == '\r' && At + 1 < Text.size() && Text[At + 1] == '\n';
    if (Text[At] == '\n' || Text[At] == '\r') {
      At += Pair;
      Lines.push_back(Text.substr(Start, At + 1 - Start));
      Start = At + 1;
    }
  }
  if (Start < Text.size()) Lines.push_back(Text.substr(Start));
  return Lines;
}

// The one line After has more than Before, or a failure when they differ
// otherwise.
std::string AddedLine(const std::string& Before, const std::string& After) {
  const auto Old = LinesOf(Before), New = LinesOf(After);
  if (New.size() != Old.size() + 1) {
    ADD_FAILURE() << Old.size() << " lines became " << New.size() << ":\n" << After;
    return {};
  }
  std::size_t At = 0;
  while (At < Old.size() && Old[At] == New[At]) ++At;
  std::vector<std::string> Without = New;
  Without.erase(Without.begin() + static_cast<std::ptrdiff_t>(At));
  EXPECT_EQ(Without, Old) << "more than one line changed:\n" << After;
  return New[At];
}

// A simulator's folder in a scratch folder, with the Windows builds to
// install beside it.
struct Simulator {
  explicit Simulator(const std::string& PanelText = Panel, const char* Gauges = "Gauges",
                     const char* Sound = "Sound",
                     const char* PanelPath = "Aircraft/A320/Panel/panel.cfg") {
    fs::create_directories(Sim / Gauges);
    fs::create_directories(Sim / Sound);
    fs::create_directories((Sim / PanelPath).parent_path());
    fs::create_directories((Sim / PanelPath).parent_path().parent_path().parent_path() / "Cessna" /
                           "Panel");
    WriteText(Sim / PanelPath, PanelText);
    fs::create_directory(Folder / "build");
    WriteText(Folder / "build" / "QUAV_Gear_Wind.gau", WindowsDll("the sound gauge"));
    WriteText(Folder / "build" / "QUAV_Gear_Recorder.gau", WindowsDll("the recorder"));
  }

  ToolRun Install(const std::string& Options = "", const std::string& Launcher = "") const {
    return RunGearwind("install FS98 --aircraft A320 --gau build " + Options, Folder.Root,
                       Launcher);
  }

  std::string PanelNow() const { return ReadText(Sim / "Aircraft/A320/Panel/panel.cfg"); }

  Scratch Folder;
  fs::path Sim = Folder / "FS98";
};

TEST(Install, WritesTheGaugeTheSoundsAndOnePanelLine) {
  Simulator S;
  const ToolRun Run = S.Install();
  ASSERT_EQ(Run.Status, 0) << Run.Err;
  EXPECT_EQ(ReadText(S.Sim / "Gauges/QUAV_Gear_Wind.gau"), WindowsDll("the sound gauge"));
  EXPECT_FALSE(fs::exists(S.Sim / "Gauges/QUAV_Gear_Recorder.gau"));
  // The demo set, as gearwind sounds writes it.
  gearwind::WriteDemoSounds(S.Folder / "Demo");
  for (int Slot = 1; Slot <= 15; ++Slot)
    EXPECT_EQ(ReadText(S.Sim / "Sound" / SlotFileName(Slot)),
              ReadText(S.Folder / "Demo" / SlotFileName(Slot)))
        << Slot;
  EXPECT_EQ(AddedLine(Panel, S.PanelNow()), "gauge02=QUAV_Gear_Wind, 0, 0\r\n");
  EXPECT_EQ(ReadText(S.Sim / "Aircraft/A320/Panel/panel.cfg.orig"), Panel);
  EXPECT_NE(Run.Out.find("line 5 added: gauge02=QUAV_Gear_Wind, 0, 0"), std::string::npos)
      << Run.Out;
  EXPECT_NE(Run.Out.find("Installed: 16 new"), std::string::npos) << Run.Out;

  // The recorder later: its file and one more line, and no second backup of
  // the panel the first install edited.
  const std::string Edited = S.PanelNow();
  const ToolRun Recorder = S.Install("--recorder");
  ASSERT_EQ(Recorder.Status, 0) << Recorder.Err;
  EXPECT_EQ(ReadText(S.Sim / "Gauges/QUAV_Gear_Recorder.gau"), WindowsDll("the recorder"));
  EXPECT_EQ(AddedLine(Edited, S.PanelNow()), "gauge03=QUAV_Gear_Recorder, 0, 0\r\n");
  EXPECT_EQ(ReadText(S.Sim / "Aircraft/A320/Panel/panel.cfg.orig"), Panel);
}

TEST(Install, ASecondInstallChangesNothing) {
  Simulator S;
  ASSERT_EQ(S.Install("--recorder").Status, 0);
  const auto Before = StateOf(S.Sim);
  const ToolRun Again = S.Install("--recorder");
  EXPECT_EQ(Again.Status, 0) << Again.Err;
  EXPECT_EQ(StateOf(S.Sim), Before);
  EXPECT_NE(Again.Out.find("[Window00] lists QUAV_Gear_Wind already: gauge02=QUAV_Gear_Wind"),
            std::string::npos)
      << Again.Out;
  EXPECT_NE(Again.Out.find("Nothing to do"), std::string::npos) << Again.Out;
}

// What stood there is kept as .orig; an .orig that is there already is
// never written over; a file of the last install is replaced without one.
TEST(Install, BackupsKept) {
  Simulator S;
  WriteText(S.Sim / "Sound" / SlotFileName(4), "the user's own roar");
  WriteText(S.Sim / "Gauges/QUAV_Gear_Wind.gau", WindowsDll("an older build"));
  ASSERT_EQ(S.Install().Status, 0);
  EXPECT_EQ(ReadText(S.Sim / "Sound" / (SlotFileName(4).string() + ".orig")),
            "the user's own roar");
  EXPECT_EQ(ReadText(S.Sim / "Gauges/QUAV_Gear_Wind.gau.orig"), WindowsDll("an older build"));

  // A new build over the last install's: no backup, the first one stays.
  WriteText(S.Folder / "build" / "QUAV_Gear_Wind.gau", WindowsDll("a newer build"));
  const ToolRun Newer = S.Install();
  ASSERT_EQ(Newer.Status, 0) << Newer.Err;
  EXPECT_NE(Newer.Out.find("QUAV_Gear_Wind.gau (the last install's, so no backup)"),
            std::string::npos)
      << Newer.Out;
  EXPECT_EQ(ReadText(S.Sim / "Gauges/QUAV_Gear_Wind.gau"), WindowsDll("a newer build"));
  EXPECT_EQ(ReadText(S.Sim / "Gauges/QUAV_Gear_Wind.gau.orig"), WindowsDll("an older build"));

  // A file changed by hand since is not ours, and its .orig is in the way.
  WriteText(S.Sim / "Sound" / SlotFileName(4), "the user's roar once more");
  const auto Before = StateOf(S.Sim);
  const ToolRun Refused = S.Install();
  EXPECT_EQ(Refused.Status, 1);
  EXPECT_NE(Refused.Err.find("FS98/Sound/QUAV_A320_gear_2.wav.orig is there already"),
            std::string::npos)
      << Refused.Err;
  EXPECT_EQ(StateOf(S.Sim), Before);
}

// Each panel as panel builders' editors leave them: the bytes around the
// new line stay as they were, or the file is left alone and the message
// names the line.
TEST(Install, PanelsAsTheyCome) {
  const struct {
    const char* Name;
    std::string Panel;
    int Status;
    const char* Added;  // the line added, with its ending; or a piece of the message
  } Cases[] = {
      {"Lf", "[Window00]\ngauge00=A, 1, 1\n", 0, "gauge01=QUAV_Gear_Wind, 0, 0\n"},
      {"CrLf", "[Window00]\r\ngauge00=A, 1, 1\r\n\r\n", 0, "gauge01=QUAV_Gear_Wind, 0, 0\r\n"},
      {"ByteOrderMark", "\xEF\xBB\xBF[Window00]\r\ngauge04=A, 1, 1\r\n", 0,
       "gauge05=QUAV_Gear_Wind, 0, 0\r\n"},
      {"LowerCaseSection", "[window00]\r\ngauge00=A, 1, 1\r\n[window01]\r\n", 0,
       "gauge01=QUAV_Gear_Wind, 0, 0\r\n"},
      {"Gauge99Taken", "[Window00]\r\ngauge00=A, 1, 1\r\ngauge99=B, 1, 1\r\n", 1,
       "FS98/Aircraft/A320/Panel/panel.cfg:3: 'gauge99=B, 1, 1' leaves no gauge number for "
       "QUAV_Gear_Wind"},
      {"NoWindow00", "[Window01]\r\ngauge00=A, 1, 1\r\n", 1,
       "panel.cfg: there is no [Window00] section"},
      {"BinaryBytes", std::string("[Window00]\r\n\x01\x02\x03\x04", 16), 1,
       "panel.cfg:2: holds the byte \\x01"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Simulator S(Case.Panel);
    const auto Before = StateOf(S.Sim);
    const ToolRun Run = S.Install();
    EXPECT_EQ(Run.Status, Case.Status) << Run.Err;
    if (Case.Status == 0) {
      EXPECT_EQ(AddedLine(Case.Panel, S.PanelNow()), Case.Added);
      continue;
    }
    EXPECT_NE(Run.Err.find(Case.Added), std::string::npos) << Run.Err;
    EXPECT_NE(Run.Err.find("left as it is, and nothing was installed"), std::string::npos);
    EXPECT_EQ(StateOf(S.Sim), Before);
  }
}

TEST(Install, FoldersInAnyLetterCase) {
  Simulator S(Panel, "GAUGES", "sound", "aircraft/a320/PANEL/Panel.CFG");
  WriteText(S.Sim / "sound" / "quav_a320_gear_1.WAV", "an older roar");
  const ToolRun Run = S.Install();
  ASSERT_EQ(Run.Status, 0) << Run.Err;
  const auto Now = StateOf(S.Sim);
  for (const char* Path : {"GAUGES/QUAV_Gear_Wind.gau", "sound/quav_a320_gear_1.WAV",
                           "sound/quav_a320_gear_1.WAV.orig", "sound/QUAV_A320_gear_5_dn.wav",
                           "aircraft/a320/PANEL/Panel.CFG.orig"})
    EXPECT_TRUE(Now.count(Path)) << Path;
  EXPECT_EQ(AddedLine(Panel, ReadText(S.Sim / "aircraft/a320/PANEL/Panel.CFG")),
            "gauge02=QUAV_Gear_Wind, 0, 0\r\n");
  // Nothing was made beside them under the names the install knows them by.
  for (const auto& Path : Keys(Now))
    EXPECT_TRUE(Path.find("Gauges") == std::string::npos &&
                Path.find("Sound/") == std::string::npos &&
                Path.find("Aircraft") == std::string::npos)
        << Path;
}

// A file that cannot be written: the limit on file sizes passes only for
// the panel's backup, the last but one file written, so every file before
// it was written under its temporary name by then.
TEST(Install, AWriteThatFailsLeavesTheFolderAsItWas) {
  std::string Big = Panel;
  while (Big.size() < 200000) Big += "// a panel with a long history of comments\r\n";
  Simulator S(Big);
  WriteText(S.Sim / "Sound" / SlotFileName(1), "the user's own roar");
  const auto Before = StateOf(S.Sim);
  const ToolRun Run = S.Install("", "ulimit -f 256 &&");  // 128 KiB in 512-byte blocks
  EXPECT_EQ(Run.Status, 1) << Run.Out;
  EXPECT_NE(Run.Err.find("cannot write the backup to FS98/Aircraft/A320/Panel/panel.cfg.orig"),
            std::string::npos)
      << Run.Err;
  EXPECT_NE(Run.Err.find("nothing was installed, and FS98 is as it was"), std::string::npos);
  EXPECT_EQ(Keys(StateOf(S.Sim)), Keys(Before));
  EXPECT_EQ(StateOf(S.Sim), Before);
  // Without the limit the same install goes through.
  EXPECT_EQ(S.Install().Status, 0);
}

TEST(Install, DryRunWritesNothing) {
  Simulator S;
  const auto Before = StateOf(S.Sim);
  const ToolRun Run = S.Install("--dry-run --recorder");
  EXPECT_EQ(Run.Status, 0) << Run.Err;
  EXPECT_EQ(StateOf(S.Sim), Before);
  for (const char* Line :
       {"new        FS98/Gauges/QUAV_Gear_Recorder.gau",
        "edit       FS98/Aircraft/A320/Panel/panel.cfg (kept as panel.cfg.orig)",
        "line 6 added: gauge03=QUAV_Gear_Recorder, 0, 0", "Nothing written (--dry-run)"})
    EXPECT_NE(Run.Out.find(Line), std::string::npos) << Line << "\n" << Run.Out;
}

// Only the Windows build goes into the simulator: the Linux one and other
// Windows files are refused before anything is looked at in FS98.
TEST(Install, OnlyA32BitWindowsDllIsTaken) {
  const struct {
    const char* Name;
    std::string Gauge;
    const char* Says;
  } Cases[] = {
      {"TheLinuxBuild", ReadText(MODULE_PATH), "it is a Linux build (an ELF file)"},
      {"A64BitDll", WindowsDll("", 0x8664), "it is a 64-bit Windows DLL"},
      {"AProgram", WindowsDll("", 0x014C, false), "it is a 32-bit Windows program"},
      {"Text", "MZ, but nothing more", "it is not a Windows DLL"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Simulator S;
    WriteText(S.Folder / "given.gau", Case.Gauge);
    const auto Before = StateOf(S.Sim);
    const ToolRun Run = RunGearwind("install FS98 --aircraft A320 --gau given.gau", S.Folder.Root);
    EXPECT_EQ(Run.Status, 2);
    EXPECT_NE(Run.Err.find(std::string("--gau given.gau: ") + Case.Says), std::string::npos)
        << Run.Err;
    EXPECT_NE(Run.Err.find("cmake --preset win32 && cmake --build --preset win32"),
              std::string::npos);
    EXPECT_EQ(StateOf(S.Sim), Before);
  }
}

// By default the gauges are the win32 build's, byte for byte; the test
// command builds that preset before any suite runs, so there this never
// skips.
TEST(Install, TheWin32BuildByDefault) {
  const fs::path Build = WIN32_BUILD_DIR;
  if (!fs::exists(Build / "QUAV_Gear_Wind.gau") || !fs::exists(Build / "QUAV_Gear_Recorder.gau"))
    GTEST_SKIP() << "the win32 build is not in " << Build
                 << ": build it first (cmake --preset win32 && cmake --build --preset win32)";
  Simulator S;
  const ToolRun Run = RunGearwind("install FS98 --aircraft A320 --recorder", S.Folder.Root);
  ASSERT_EQ(Run.Status, 0) << Run.Err;
  EXPECT_EQ(ReadText(S.Sim / "Gauges/QUAV_Gear_Wind.gau"), ReadText(Build / "QUAV_Gear_Wind.gau"));
  EXPECT_EQ(ReadText(S.Sim / "Gauges/QUAV_Gear_Recorder.gau"),
            ReadText(Build / "QUAV_Gear_Recorder.gau"));
}

TEST(Install, ASoundFolderOfOurOwn) {
  Simulator S;
  gearwind::WriteDemoSounds(S.Folder / "Mine");
  // Its own letter case, and a cue of another length: the gauge loads both.
  fs::rename(S.Folder / "Mine" / SlotFileName(3), S.Folder / "Mine" / "QUAV_A320_GEAR_1_DN.WAV");
  const std::string Other = gearwind::DemoSoundFile(6);
  WriteText(S.Folder / "Mine" / "QUAV_A320_GEAR_1_DN.WAV", Other);
  const ToolRun Run = S.Install("--sounds Mine");
  ASSERT_EQ(Run.Status, 0) << Run.Err;
  EXPECT_EQ(ReadText(S.Sim / "Sound" / SlotFileName(3)), Other);
  EXPECT_EQ(ReadText(S.Sim / "Sound" / SlotFileName(13)),
            ReadText(S.Folder / "Mine" / SlotFileName(13)));

  // A folder whose slots do not all load is refused before anything else.
  fs::remove(S.Folder / "Mine" / SlotFileName(7));
  const auto Before = StateOf(S.Sim);
  const ToolRun Missing = S.Install("--sounds Mine");
  EXPECT_EQ(Missing.Status, 2);
  EXPECT_NE(Missing.Err.find("--sounds Mine: the install takes a Sound folder whose fifteen slots "
                             "all load, and these do not:\n  7  "),
            std::string::npos)
      << Missing.Err;
  EXPECT_EQ(StateOf(S.Sim), Before);
}

// Folders that are not the simulator's, an aircraft it does not hold, and
// things in a file's place: refused with what to do, nothing written, no
// pipe ever opened.
TEST(Install, RefusalsSayWhatToDo) {
  const struct {
    const char* Name;
    void (*Setup)(const Simulator&);
    const char* Arguments;
    int Status;
    const char* Says;
  } Cases[] = {
      {"NotASimulator", [](const Simulator& S) { fs::remove_all(S.Sim / "Sound"); },
       "install FS98 --aircraft A320 --gau build", 2,
       "FS98 does not look like a Flight Simulator 98 folder: it has no Sound folder"},
      {"NoSuchFolder", [](const Simulator&) {}, "install FS2000 --aircraft A320 --gau build", 2,
       "FS2000: cannot be found"},
      {"UnknownAircraft", [](const Simulator&) {}, "install FS98 --aircraft A32 --gau build", 2,
       "--aircraft A32: FS98/Aircraft has no aircraft folder of that name; did you mean A320?\n"
       "The aircraft there: A320, Cessna"},
      {"APipeInASoundsPlace",
       [](const Simulator& S) {
         ASSERT_EQ(mkfifo((S.Sim / "Sound" / SlotFileName(2)).c_str(), 0644), 0);
       },
       "install FS98 --aircraft A320 --gau build", 1,
       "FS98/Sound/QUAV_A320_gear_1_up.wav is a named pipe, not a file"},
      {"AFolderInThePanelsPlace",
       [](const Simulator& S) {
         fs::remove(S.Sim / "Aircraft/A320/Panel/panel.cfg");
         fs::create_directory(S.Sim / "Aircraft/A320/Panel/PANEL.CFG");
       },
       "install FS98 --aircraft A320 --gau build", 1,
       "FS98/Aircraft/A320/Panel/PANEL.CFG is a folder, not a file"},
      {"NoRecorderBesideTheGauge",
       [](const Simulator& S) { fs::remove(S.Folder / "build" / "QUAV_Gear_Recorder.gau"); },
       "install FS98 --aircraft A320 --gau build --recorder", 2,
       "--gau build: build/QUAV_Gear_Recorder.gau: no such file"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Simulator S;
    Case.Setup(S);
    const auto Before = StateOf(S.Sim);
    const ToolRun Run = RunGearwind(Case.Arguments, S.Folder.Root, "timeout -s KILL 30");
    EXPECT_EQ(Run.Status, Case.Status) << Run.Err;
    EXPECT_NE(Run.Err.find(Case.Says), std::string::npos) << Run.Err;
    EXPECT_EQ(StateOf(S.Sim), Before);
  }
}

}  // namespace
