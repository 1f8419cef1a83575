// What the tool's outputs may and may not do to the files around them: it
// replaces nothing but regular files, never an input, checks every path
// before any work, streams to standard output on request, and on any error
// leaves every file at an output's path as it was and nothing new.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>

#include "tests/tool/tool_fixture.h"
#include "tools/input/scenario.h"
#include "tools/input/snapshot_csv.h"
#include "tools/output/output_file.h"
#include "tools/sounds/demo_sounds.h"

namespace gearwind {
namespace {

// Starts at 10 s: the audio covers 10.0 to 11.9 s, the last row lasting as
// long as the one before it: 1.9 s, 83 790 frames at 44.1 kHz.
const char* const Flight =
    "time,tick,airspeed,lever,position\n"
    "10.0,100,170,16383,16383\n"
    "10.5,109,170,16383,16383\n"
    "11.2,122,150,16383,16383\n";
constexpr std::uint32_t FlightFrames = 83790;

// What stands at a path, as far as an output could change it.
struct Node {
  mode_t Type = 0;
  dev_t Device = 0;     // of a device node
  std::string Content;  // of a regular file
  std::string Target;   // of a link
  bool operator==(const Node&) const = default;
};

void PrintTo(const Node& Entry, std::ostream* Out) {
  *Out << "{type " << std::oct << Entry.Type << std::dec << ", device " << Entry.Device << ", "
       << Entry.Content.size() << " bytes, link '" << Entry.Target << "'}";
}

// Every entry under Folder, links not followed, FIFOs not opened.
std::map<std::string, Node> StateOf(const fs::path& Folder) {
  std::map<std::string, Node> State;
  for (auto It = fs::recursive_directory_iterator(Folder); It != fs::end(It); ++It) {
    struct stat Info;
    EXPECT_EQ(lstat(It->path().c_str(), &Info), 0) << It->path();
    Node Entry;
    Entry.Type = Info.st_mode & S_IFMT;
    if (S_ISCHR(Info.st_mode) || S_ISBLK(Info.st_mode)) Entry.Device = Info.st_rdev;
    if (S_ISREG(Info.st_mode)) Entry.Content = ReadText(It->path());
    if (S_ISLNK(Info.st_mode)) Entry.Target = fs::read_symlink(It->path()).string();
    State[fs::relative(It->path(), Folder).string()] = Entry;
  }
  return State;
}

bool IsRoot() {
  return geteuid() == 0;
}

void MakeFifo(const fs::path& Path) {
  ASSERT_EQ(mkfifo(Path.c_str(), 0644), 0) << std::strerror(errno);
}

void MakeSocket(const fs::path& Path) {
  const int Fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(Fd, 0);
  sockaddr_un Address{};
  Address.sun_family = AF_UNIX;
  ASSERT_LT(Path.string().size(), sizeof Address.sun_path);
  std::strcpy(Address.sun_path, Path.c_str());
  ASSERT_EQ(bind(Fd, reinterpret_cast<sockaddr*>(&Address), sizeof Address), 0)
      << std::strerror(errno);
  close(Fd);
}

// A folder as a user's would be: the flight, a sound folder, a copy of the
// module, an old render's audio.
struct UserFolder {
  UserFolder() {
    WriteText(Folder / "flight.csv", Flight);
    WriteDemoSounds(Folder / "Sound");
    fs::copy_file(MODULE_PATH, Folder / "mod.gau");
    WriteText(Folder / "out.wav", "an earlier render");
  }
  fs::path operator/(const std::string& Name) const { return Folder / Name; }
  Scratch Folder;
};

const std::string RenderWithInputs = "render flight.csv --sounds Sound --module mod.gau ";

struct RefusalCase {
  const char* Name;
  std::function<void(const UserFolder&)> Setup;
  std::string Arguments;
  const char* Says;  // a piece of the message, the user's path in it
  bool NeedsRoot = false;
};

const RefusalCase Refusals[] = {
    {"CharacterDevice",
     [](const UserFolder& F) {
       ASSERT_EQ(mknod((F / "null.wav").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
     },
     RenderWithInputs + "-o null.wav", "-o null.wav: is a character device", true},
    {"Fifo", [](const UserFolder& F) { MakeFifo(F / "pipe.wav"); },
     RenderWithInputs + "-o pipe.wav", "-o pipe.wav: is a named pipe"},
    {"FifoAtTheDefaultName", [](const UserFolder& F) { MakeFifo(F / "flight.wav"); },
     "render flight.csv", "flight.wav: is a named pipe"},
    {"Socket", [](const UserFolder& F) { MakeSocket(F / "s.csv"); },
     RenderWithInputs + "--trace s.csv", "--trace s.csv: is a socket"},
    {"Folder", [](const UserFolder&) {}, RenderWithInputs + "-o Sound", "-o Sound: is a folder"},
    {"FolderWithTheRightExtension", [](const UserFolder& F) { fs::create_directory(F / "d.wav"); },
     RenderWithInputs + "-o d.wav", "-o d.wav: is a folder"},
    {"LinkToFifo",
     [](const UserFolder& F) {
       MakeFifo(F / "fifo");
       fs::create_symlink("fifo", F / "link.wav");
     },
     RenderWithInputs + "-o link.wav", "-o link.wav: leads to"},
    {"LinkToFolder", [](const UserFolder& F) { fs::create_symlink("Sound", F / "link.png"); },
     RenderWithInputs + "--timeline link.png", "--timeline link.png: leads to"},
    {"TheScenario", [](const UserFolder&) {}, RenderWithInputs + "--trace flight.csv",
     "--trace flight.csv: is the same file as the scenario flight.csv"},
    {"TheScenarioByAHardLink",
     [](const UserFolder& F) { fs::create_hard_link(F / "flight.csv", F / "hard.csv"); },
     RenderWithInputs + "--trace hard.csv", "--trace hard.csv: is the same file as the scenario"},
    {"TheScenarioByALink",
     [](const UserFolder& F) { fs::create_symlink("flight.csv", F / "soft.csv"); },
     RenderWithInputs + "--trace soft.csv", "the same file as the scenario flight.csv"},
    {"TheModuleByAHardLink",
     [](const UserFolder& F) { fs::create_hard_link(F / "mod.gau", F / "mod.wav"); },
     RenderWithInputs + "-o mod.wav", "-o mod.wav: is the same file as the gauge module mod.gau"},
    {"ASoundFile", [](const UserFolder&) {}, RenderWithInputs + "-o Sound/QUAV_A320_gear_1.wav",
     "the same file as the sound file Sound/QUAV_A320_gear_1.wav"},
    {"TheScenarioOfSnapshots", [](const UserFolder&) {}, "snapshots flight.csv -o flight.csv",
     "-o flight.csv: is the same file as the scenario flight.csv"},
    {"TwoOutputsThroughALink",
     [](const UserFolder& F) { fs::create_symlink("out.wav", F / "t.svg"); },
     RenderWithInputs + "-o out.wav --timeline t.svg",
     "-o out.wav and --timeline t.svg are the same file"},
    {"TwoNewOutputsThroughALink",
     [](const UserFolder& F) { fs::create_symlink("new.wav", F / "t.png"); },
     RenderWithInputs + "-o new.wav --timeline t.png", "are the same file"},
    {"TwoStreams", [](const UserFolder&) {}, RenderWithInputs + "-o - --trace -",
     "both -o - and --trace - ask for standard output"},
    {"PictureStream", [](const UserFolder&) {}, RenderWithInputs + "--timeline -",
     "--timeline -: the timeline picture cannot go to standard output"},
    {"Mp3", [](const UserFolder&) {}, RenderWithInputs + "-o x.mp3",
     "-o x.mp3: the audio is written as .wav, .flac or .ogg, not .mp3"},
    {"NoExtension", [](const UserFolder&) {}, RenderWithInputs + "-o noext",
     "-o noext: the audio is written as .wav, .flac or .ogg, and this name has no extension"},
    {"TraceAsText", [](const UserFolder&) {}, RenderWithInputs + "--trace t.txt",
     "name a file ending in .csv, such as t.csv"},
    {"Gif", [](const UserFolder&) {}, RenderWithInputs + "--timeline t.gif",
     "name a file ending in .png or .svg"},
    {"AudioAndTraceOnOneName", [](const UserFolder&) {},
     RenderWithInputs + "-o d.wav --trace d.wav",
     "--trace d.wav: the trace is written as .csv, not .wav"},
    {"OldAudioAndATraceOnAFolder", [](const UserFolder&) {},
     RenderWithInputs + "-o out.wav --trace Sound", "--trace Sound: is a folder"},
    // Were the module loaded first, the host's refusal of it would come
    // before the output's.
    {"CheckedBeforeAnyWork", [](const UserFolder& F) { WriteText(F / "fake.gau", "no module"); },
     "render flight.csv --module fake.gau -o Sound", "-o Sound: is a folder"},
    {"MissingFolder", [](const UserFolder&) {}, RenderWithInputs + "-o out.wav --trace no/t.csv",
     "--trace no/t.csv: the folder no does not exist"},
};

class RefusedOutput : public testing::TestWithParam<RefusalCase> {};

TEST_P(RefusedOutput, ChangesNothingAndSaysWhatToDo) {
  const RefusalCase& Case = GetParam();
  if (Case.NeedsRoot && !IsRoot()) GTEST_SKIP() << "making a device node needs root";
  UserFolder F;
  Case.Setup(F);
  const auto Before = StateOf(F.Folder.Root);

  const ToolRun Run = RunGearwind(Case.Arguments, F.Folder.Root);
  EXPECT_EQ(Run.Status, 2);
  EXPECT_NE(Run.Err.find(Case.Says), std::string::npos) << Run.Err;
  // The user's names only: no temporary file, no path the user did not type.
  EXPECT_EQ(Run.Err.find("partial"), std::string::npos) << Run.Err;
  EXPECT_EQ(Run.Err.find(F.Folder.Root.string()), std::string::npos) << Run.Err;
  // Refused before any work: no render ran.
  EXPECT_EQ(Run.Out, "");
  EXPECT_EQ(StateOf(F.Folder.Root), Before);
}

INSTANTIATE_TEST_SUITE_P(Paths, RefusedOutput, testing::ValuesIn(Refusals),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// Links are followed: the file they lead to is written, the link stays.
TEST(OutputThroughLink, WritesTheFileTheLinkLeadsTo) {
  const struct {
    const char* Name;
    bool TargetExists;
  } Cases[] = {{"ToAFile", true}, {"Dangling", false}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    UserFolder F;
    fs::create_directory(F / "takes");
    if (Case.TargetExists) WriteText(F / "takes/target.wav", "an earlier take");
    fs::create_symlink("takes/target.wav", F / "link.wav");
    const ToolRun Run = RunGearwind(RenderWithInputs + "-o link.wav", F.Folder.Root);
    ASSERT_EQ(Run.Status, 0) << Run.Err;
    EXPECT_TRUE(fs::is_symlink(F / "link.wav"));
    EXPECT_EQ(fs::read_symlink(F / "link.wav"), "takes/target.wav");
    EXPECT_EQ(ReadAudio(F / "takes/target.wav").Frames(), FlightFrames);
    EXPECT_EQ(FolderListing(F / "takes"), std::vector<std::string>{"target.wav"});
  }
}

std::uint32_t Le32(const std::string& Bytes, std::size_t At) {
  std::uint32_t Value = 0;
  for (int I = 3; I >= 0; --I) Value = Value << 8 | static_cast<unsigned char>(Bytes[At + I]);
  return Value;
}

std::uint16_t Le16(const std::string& Bytes, std::size_t At) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(Bytes[At]) |
                                    static_cast<unsigned char>(Bytes[At + 1]) << 8);
}

TEST(StandardOutput, AudioDownAPipeIsTheFileByteForByte) {
  UserFolder F;
  const ToolRun File = RunGearwind(RenderWithInputs + "-o take.wav", F.Folder.Root);
  ASSERT_EQ(File.Status, 0) << File.Err;
  const std::string Written = ReadText(F / "take.wav");

  // Through a pipe, which cannot be rewound: the header is right first time.
  const ToolRun Piped = RunGearwind(RenderWithInputs + "-o - 2>summary.txt | cat", F.Folder.Root);
  EXPECT_EQ(Piped.Out, Written);
  // The summary goes to standard error, so the pipe holds only the WAV.
  const std::string Summary = ReadText(F / "summary.txt");
  EXPECT_NE(Summary.find("Sound events:"), std::string::npos) << Summary;
  EXPECT_NE(Summary.find("audio     standard output"), std::string::npos) << Summary;

  const std::uint32_t DataBytes = FlightFrames * 4;
  ASSERT_EQ(Written.size(), 44u + DataBytes);
  EXPECT_EQ(Written.substr(0, 4), "RIFF");
  EXPECT_EQ(Le32(Written, 4), 36u + DataBytes);
  EXPECT_EQ(Written.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(Le32(Written, 16), 16u);
  EXPECT_EQ(Le16(Written, 20), 1u);  // PCM
  EXPECT_EQ(Le16(Written, 22), 2u);
  EXPECT_EQ(Le32(Written, 24), 44100u);
  EXPECT_EQ(Le32(Written, 28), 44100u * 4);
  EXPECT_EQ(Le16(Written, 32), 4u);
  EXPECT_EQ(Le16(Written, 34), 16u);
  EXPECT_EQ(Written.substr(36, 4), "data");
  EXPECT_EQ(Le32(Written, 40), DataBytes);
  // The audio itself: the loop plays from the first update.
  const Audio Read = ReadAudio(F / "take.wav");
  EXPECT_EQ(Read.Frames(), FlightFrames);
  EXPECT_GT(Read.Rms(0.0, 1.9), 0.01);
}

TEST(StandardOutput, TraceAndSnapshotsStreamWhatTheyWouldWrite) {
  UserFolder F;
  const ToolRun File = RunGearwind(RenderWithInputs + "--trace t.csv", F.Folder.Root);
  ASSERT_EQ(File.Status, 0) << File.Err;
  const ToolRun Streamed =
      RunGearwind(RenderWithInputs + "--trace - --timeline t.svg", F.Folder.Root);
  ASSERT_EQ(Streamed.Status, 0) << Streamed.Err;
  EXPECT_EQ(Streamed.Out, ReadText(F / "t.csv"));
  EXPECT_NE(Streamed.Err.find("trace     standard output"), std::string::npos) << Streamed.Err;
  EXPECT_EQ(ReadText(F / "t.svg").rfind("<?xml", 0), 0u);

  const ToolRun Snapshots = RunGearwind("snapshots flight.csv", F.Folder.Root);
  ASSERT_EQ(Snapshots.Status, 0) << Snapshots.Err;
  EXPECT_EQ(Snapshots.Out,
            "time,tick,airspeed,lever,position\n10,100,170,16383,16383\n"
            "10.5,109,170,16383,16383\n11.2,122,150,16383,16383\n");
}

// A disk that fills during the render: the tool fails, says so with the
// user's path, and leaves the old file as it was and no new one.
TEST(FullDisk, FailsAndLeavesTheFolderAsItWas) {
  // 16 KiB: less than any demo sound file, far less than the render's audio.
  UserFolder F;
  const fs::path Small = F / "small";
  fs::create_directory(Small);
  std::string Launcher;
  struct Unmount {
    fs::path At;
    ~Unmount() {
      if (!At.empty()) umount(At.c_str());
    }
  } Mounted;
  if (IsRoot() && mount("tmpfs", Small.c_str(), "tmpfs", 0, "size=16k") == 0) {
    Mounted.At = Small;
  } else if (test_support::HasCommand("prlimit")) {
    // The same failure from a limit on the size of each file.
    Launcher = "prlimit --fsize=16384";
  } else {
    GTEST_SKIP() << "needs root to mount a small tmpfs, or prlimit to limit file sizes";
  }
  WriteText(Small / "out.wav", "an earlier render");
  const auto Before = StateOf(F.Folder.Root);

  const ToolRun Run = RunGearwind(RenderWithInputs + "-o small/out.wav --trace small/t.csv",
                                  F.Folder.Root, Launcher);
  EXPECT_EQ(Run.Status, 1);
  EXPECT_NE(Run.Err.find("cannot write the audio to small/out.wav: "), std::string::npos)
      << Run.Err;
  EXPECT_NE(Run.Err.find(Launcher.empty() ? "the disk is full" : "size limit"), std::string::npos)
      << Run.Err;
  EXPECT_EQ(Run.Err.find("partial"), std::string::npos) << Run.Err;
  EXPECT_EQ(StateOf(F.Folder.Root), Before);

  // The audio is whole and only the picture fails, on the full disk: the
  // old audio stays as it was all the same.
  if (!Mounted.At.empty()) {
    const ToolRun Picture =
        RunGearwind(RenderWithInputs + "-o out.wav --timeline small/t.png", F.Folder.Root);
    EXPECT_EQ(Picture.Status, 1);
    EXPECT_NE(Picture.Err.find("small/t.png"), std::string::npos) << Picture.Err;
    EXPECT_EQ(StateOf(F.Folder.Root), Before);
  }

  // A folder that sounds made for files it could not write goes again.
  const ToolRun Sounds = RunGearwind("sounds small/New/Set", F.Folder.Root, Launcher);
  EXPECT_EQ(Sounds.Status, 1);
  EXPECT_NE(Sounds.Err.find("cannot write the audio to small/New/Set/QUAV_A320_gear_1.wav"),
            std::string::npos)
      << Sounds.Err;
  EXPECT_EQ(StateOf(F.Folder.Root), Before);
}

// The demo set a render stages for itself lies in a scratch folder: when it
// cannot be written, the message says where, not the scratch folder's name.
TEST(FullDisk, TheStagedDemoSetNamesNoScratchFolder) {
  if (!test_support::HasCommand("prlimit")) GTEST_SKIP() << "needs prlimit to limit file sizes";
  UserFolder F;
  const auto Before = StateOf(F.Folder.Root);
  const ToolRun Run =
      RunGearwind("render flight.csv -o out.wav", F.Folder.Root, "prlimit --fsize=16384");
  EXPECT_EQ(Run.Status, 1);
  EXPECT_NE(Run.Err.find("cannot make the demo sound set in a scratch folder in "),
            std::string::npos)
      << Run.Err;
  EXPECT_EQ(Run.Err.find("gearwind-"), std::string::npos) << Run.Err;
  EXPECT_EQ(StateOf(F.Folder.Root), Before);
}

// Without the temporary files of a set of outputs, which go with it.
std::map<std::string, Node> WithoutHidden(std::map<std::string, Node> State) {
  std::erase_if(State, [](const auto& Item) { return Item.first.starts_with("."); });
  return State;
}

// A commit that fails half way puts back every file it had replaced.
TEST(Commit, AFailureHalfWayPutsBackWhatWasThere) {
  const OutputKind Kind{"the output", {".txt"}, false, false};
  const struct {
    const char* Name;
    std::function<void(const fs::path& Folder, const OutputTarget& Last)> Spoil;
  } Faults[] = {
      {"LastFileLost",
       [](const fs::path&, const OutputTarget& Last) { fs::remove(Last.Temporary); }},
      {"FolderPutAtTheLastPath",
       [](const fs::path& Folder, const OutputTarget&) {
         fs::remove(Folder / "b.txt");
         fs::create_directory(Folder / "b.txt");
       }},
  };
  for (const auto& Fault : Faults) {
    SCOPED_TRACE(Fault.Name);
    Scratch Folder;
    WriteText(Folder / "a.txt", "old a");
    WriteText(Folder / "b.txt", "old b");
    std::map<std::string, Node> Expected;
    {
      OutputSet Outputs;
      const auto Add = [&](const char* Name) {
        return Outputs.Add({&Kind, (Folder / Name).string(), "", true, ""});
      };
      const OutputTarget A = Add("a.txt"), New = Add("new.txt"), B = Add("b.txt");
      WriteTextOutput(A, "new a");
      WriteTextOutput(New, "new");
      WriteTextOutput(B, "new b");
      Fault.Spoil(Folder.Root, B);
      Expected = WithoutHidden(StateOf(Folder.Root));
      try {
        Outputs.Commit();
        ADD_FAILURE() << "the commit did not fail";
      } catch (const std::runtime_error& Error) {
        EXPECT_NE(std::string(Error.what()).find("b.txt"), std::string::npos) << Error.what();
      }
    }
    EXPECT_EQ(Expected.at("a.txt").Content, "old a");
    EXPECT_EQ(Expected.count("new.txt"), 0u);
    // Every file as it was, and nothing else: no second names, no temporary files.
    EXPECT_EQ(StateOf(Folder.Root), Expected);
  }
}

TEST(Commit, ReplacesKeepingNoSecondNames) {
  const OutputKind Kind{"the output", {".txt"}, false, false};
  Scratch Folder;
  WriteText(Folder / "a.txt", "old a");
  ASSERT_EQ(chmod((Folder / "a.txt").c_str(), 0640), 0);
  {
    OutputSet Outputs;
    const OutputTarget A = Outputs.Add({&Kind, (Folder / "a.txt").string(), "", true, ""});
    const OutputTarget B = Outputs.Add({&Kind, (Folder / "b.txt").string(), "", true, ""});
    WriteTextOutput(A, "new a");
    WriteTextOutput(B, "new b");
    Outputs.Commit();
  }
  EXPECT_EQ(FolderListing(Folder.Root), (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(ReadText(Folder / "a.txt"), "new a");
  EXPECT_EQ(ReadText(Folder / "b.txt"), "new b");
  EXPECT_EQ(fs::status(Folder / "a.txt").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// In a folder with the sticky bit, as /tmp, a file of another user's cannot
// be replaced: said before any work, with what to do.
TEST(OutputThatCannotBeReplaced, IsRefusedBeforeAnyWork) {
  if (!IsRoot()) GTEST_SKIP() << "giving a file to another user needs root";
  if (!test_support::HasCommand("setpriv")) GTEST_SKIP() << "setpriv runs the tool as another user";
  UserFolder F;
  fs::create_directory(F / "shared");
  ASSERT_EQ(chmod((F / "shared").c_str(), 01777), 0);
  WriteText(F / "shared/out.wav", "nobody's render");
  ASSERT_EQ(chown((F / "shared/out.wav").c_str(), 65534, 65534), 0);
  fs::create_directory(F / "tmp");
  ASSERT_EQ(chmod((F / "tmp").c_str(), 0777), 0);
  const AnotherUser As = RunAsAnotherUser(F.Folder.Root, 4242);
  const auto Before = StateOf(F.Folder.Root);

  const ToolRun Run = test_support::RunProgram(
      "TMPDIR=tmp " + As.Prefix + "'" + As.Tool + "' " + RenderWithInputs + "-o shared/out.wav",
      test_support::Output::Apart, F.Folder.Root);
  EXPECT_EQ(Run.Status, 2) << Run.Err;
  EXPECT_NE(Run.Err.find("-o shared/out.wav: is a file of the user nobody in a folder with the "
                         "sticky bit set"),
            std::string::npos)
      << Run.Err;
  EXPECT_NE(Run.Err.find("name another path, or ask its owner to remove it"), std::string::npos)
      << Run.Err;
  EXPECT_EQ(Run.Out, "");  // no render ran
  EXPECT_EQ(StateOf(F.Folder.Root), Before);
}

// A module that calls exit() or crashes ends the process under the tool:
// the tool names it, exits 1, and leaves no temporary file beside the
// outputs and no scratch folder.
TEST(Leftovers, AModuleThatEndsTheProcessIsNamedAndLeavesNothing) {
  const struct {
    const char* Name;
    const char* Module;
    const char* Says;
  } Cases[] = {
      {"Exit", PROBE_MODULES_DIR "/probe_exiting.gau", "called exit(3) during GaugeUpdate"},
      {"Crash", PROBE_MODULES_DIR "/probe_crashing.gau",
       "crashed (SIGSEGV, an invalid memory access) during GaugeUpdate"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    UserFolder F;
    fs::create_directory(F / "tmp");
    const auto Before = StateOf(F.Folder.Root);
    const ToolRun Run = RunGearwind(
        RenderWithInputs + "--also '" + Case.Module + "' -o out.wav --trace t.csv --timeline t.png",
        F.Folder.Root, "TMPDIR='" + (F / "tmp").string() + "'");
    EXPECT_EQ(Run.Signal, 0) << Run.Err;
    EXPECT_EQ(Run.Status, 1) << Run.Err;
    EXPECT_NE(Run.Err.find(fs::path(Case.Module).filename().string() + " " + Case.Says),
              std::string::npos)
        << Run.Err;
    EXPECT_NE(Run.Err.find("no output written"), std::string::npos) << Run.Err;
    EXPECT_EQ(StateOf(F.Folder.Root), Before);
  }
}

// What a run killed outright left is swept by the next: its partial files
// beside the outputs, its scratch folder. Only names exactly of those
// patterns, of the same user, whose process is gone; a live run's stay.
TEST(Leftovers, ThoseOfAKilledRunAreSweptAndNothingElse) {
  const Scratch Capture;
  const pid_t Gone = test_support::StartProgram({"/bin/true"}, Capture / "out");
  ASSERT_GT(Gone, 0);
  ASSERT_EQ(waitpid(Gone, nullptr, 0), Gone);
  const std::string Dead = std::to_string(Gone), Alive = std::to_string(getpid());

  UserFolder F;
  const fs::path Tmp = F / "tmp";
  fs::create_directory(Tmp);
  WriteText(F / "keep.txt", "the user's");
  const std::vector<std::string> Swept = {".out.partial-" + Dead + "-0.wav",
                                          ".t.partial-" + Dead + "-12.csv",
                                          ".a.b.partial-" + Dead + "-3.flac"};
  const std::vector<std::string> Kept = {
      ".out.partial-" + Alive + "-0.wav", ".out.partial-" + Dead + "-0.wav.bak",
      "out.partial-" + Dead + "-0.wav",   ".out.partial-0" + Dead + "-0.wav",
      ".out.previous-" + Dead + "-0.wav",  // a second name at a commit: perhaps the only copy
      ".out.partial-" + Dead + "-0.w-v"};
  for (const auto& Name : Swept) WriteText(F / Name, "left");
  for (const auto& Name : Kept) WriteText(F / Name, "kept");
  fs::create_directory(F / (".d.partial-" + Dead + "-0.wav"));  // a folder: not ours
  const std::string ScratchGone = "gearwind-" + Dead + "-Ab3dE9";
  fs::create_directory(Tmp / ScratchGone);
  WriteText(Tmp / ScratchGone / "recording.csv", "left");
  fs::create_symlink(F / "keep.txt", Tmp / ScratchGone / "Sound");
  WriteText(Tmp / ("gearwind-" + Dead + "-xY12zQ"), "a spool's name");
  const std::vector<std::string> KeptScratch = {"gearwind-" + Alive + "-Ab3dE9",
                                                "gearwind-" + Dead + "-Ab3dE", "gearwind-Ab3dE9",
                                                "gearwind-test-" + Dead + "-1"};
  for (const auto& Name : KeptScratch) fs::create_directory(Tmp / Name);
  if (IsRoot()) {
    WriteText(F / (".n.partial-" + Dead + "-0.wav"), "nobody's");
    ASSERT_EQ(chown((F / (".n.partial-" + Dead + "-0.wav")).c_str(), 65534, 65534), 0);
  }
  auto Expected = FolderListing(F.Folder.Root);
  std::erase_if(Expected, [&](const std::string& Name) {
    return std::find(Swept.begin(), Swept.end(), Name) != Swept.end();
  });

  const ToolRun Run =
      RunGearwind(RenderWithInputs + "-o out.wav", F.Folder.Root, "TMPDIR='" + Tmp.string() + "'");
  ASSERT_EQ(Run.Status, 0) << Run.Err;
  EXPECT_EQ(FolderListing(F.Folder.Root), Expected);
  auto ExpectedScratch = KeptScratch;
  std::sort(ExpectedScratch.begin(), ExpectedScratch.end());
  EXPECT_EQ(FolderListing(Tmp), ExpectedScratch);
  EXPECT_EQ(ReadText(F / "keep.txt"), "the user's");  // the link in the scratch was not followed
}

TEST(SoundsCommand, KeepsFilesThatAreThereUnlessForced) {
  Scratch Folder;
  ASSERT_EQ(RunGearwind("sounds Set", Folder.Root).Status, 0);
  WriteText(Folder / "Set/QUAV_A320_gear_3_up.wav", "the user's own whine");
  const auto Before = StateOf(Folder.Root);

  const ToolRun Again = RunGearwind("sounds Set", Folder.Root);
  EXPECT_EQ(Again.Status, 2);
  EXPECT_NE(Again.Err.find("Set/QUAV_A320_gear_1.wav: is there already"), std::string::npos)
      << Again.Err;
  EXPECT_NE(Again.Err.find("--force"), std::string::npos) << Again.Err;
  EXPECT_EQ(StateOf(Folder.Root), Before);

  // Forced, it writes the set over the files, but still never over a pipe.
  fs::remove(Folder / "Set/QUAV_A320_gear_5_dn.wav");
  MakeFifo(Folder / "Set/QUAV_A320_gear_5_dn.wav");
  const auto WithFifo = StateOf(Folder.Root);
  const ToolRun Fifo = RunGearwind("sounds Set --force", Folder.Root);
  EXPECT_EQ(Fifo.Status, 2);
  EXPECT_NE(Fifo.Err.find("Set/QUAV_A320_gear_5_dn.wav: is a named pipe"), std::string::npos)
      << Fifo.Err;
  EXPECT_EQ(StateOf(Folder.Root), WithFifo);

  fs::remove(Folder / "Set/QUAV_A320_gear_5_dn.wav");
  const ToolRun Forced = RunGearwind("sounds Set --force", Folder.Root);
  ASSERT_EQ(Forced.Status, 0) << Forced.Err;
  EXPECT_EQ(ReadAudio(Folder / "Set/QUAV_A320_gear_3_up.wav").Samples, SynthesizeSlot(8));
  EXPECT_EQ(FolderListing(Folder / "Set").size(), 15u);
}

TEST(DemoCommand, RunTwiceWritesItsFolderOverWithTheSameFiles) {
  Scratch Folder;
  ASSERT_EQ(RunGearwind("demo out", Folder.Root).Status, 0);
  const auto First = StateOf(Folder / "out");
  const ToolRun Second = RunGearwind("demo out", Folder.Root);
  ASSERT_EQ(Second.Status, 0) << Second.Err;
  EXPECT_EQ(StateOf(Folder / "out"), First);
}

TEST(SnapshotsCommand, WritesTheStreamAScenarioDerivesExactly) {
  // Times k / 18.2 and a ramp give values with no short decimal form.
  const std::string Scenario =
      "rate 18.2\ntick 7\nat 0 airspeed 170\nat 0.3 ramp airspeed 99.9 over 1.1\n"
      "at 0.5 lever down\nat 1.2 position 12345.678\nend 2\n";
  Scratch Folder;
  WriteText(Folder / "flight.scn", Scenario);
  const ToolRun Run = RunGearwind("snapshots flight.scn", Folder.Root);
  ASSERT_EQ(Run.Status, 0) << Run.Err;
  EXPECT_EQ(Run.Out.rfind("time,tick,airspeed,lever,position\n0,7,170,0,0\n", 0), 0u) << Run.Out;

  const SnapshotStream Expected = DeriveSnapshots(ParseScenario(Scenario, "flight.scn"));
  const SnapshotStream Read = ParseSnapshotCsv(Run.Out, "out.csv");
  ASSERT_EQ(Read.size(), Expected.size());
  for (std::size_t K = 0; K < Read.size(); ++K) {
    SCOPED_TRACE("row " + std::to_string(K));
    EXPECT_EQ(Read[K].Time, Expected[K].Time);
    EXPECT_EQ(Read[K].Tick, Expected[K].Tick);
    EXPECT_EQ(Read[K].Airspeed, Expected[K].Airspeed);
    EXPECT_EQ(Read[K].Lever, Expected[K].Lever);
    EXPECT_EQ(Read[K].Position, Expected[K].Position);
  }

  const ToolRun ToFile = RunGearwind("snapshots flight.scn -o rows.CSV", Folder.Root);
  ASSERT_EQ(ToFile.Status, 0) << ToFile.Err;
  EXPECT_EQ(ReadText(Folder / "rows.CSV"), Run.Out);
  EXPECT_NE(ToFile.Out.find("written to rows.CSV"), std::string::npos) << ToFile.Out;
}

TEST(Mistypes, SuggestTheCommandOrOptionMeant) {
  Scratch Folder;
  WriteText(Folder / "flight.csv", Flight);
  const struct {
    const char* Arguments;
    const char* Says;
  } Cases[] = {
      {"rendr flight.csv", "'rendr' is not a command; did you mean render?"},
      {"snapshot flight.csv", "did you mean snapshots?"},
      {"fly",
       "'fly' is not a command; the commands are render, snapshots, check, sounds, fit, demo"},
      {"--hlep", "'--hlep' is not an option of gearwind itself; did you mean --help?"},
      {"-o x.wav render flight.csv", "a command's options go after it"},
      {"render flight.csv --ouput a.wav",
       "'--ouput' is not an option of render; did you mean --output?"},
      {"render flight.csv -o - --trce t.csv", "did you mean --trace?"},
      {"render flight.csv --timeline=t.png --modul x.gau", "did you mean --module?"},
      {"check Sound --jsn", "'--jsn' is not an option of check; did you mean --json?"},
      {"sounds Set --forse", "did you mean --force?"},
      {"snapshots flight.csv --outptu x.csv", "did you mean --output?"},
  };
  for (const auto& Case : Cases) {
    const ToolRun Run = RunGearwind(Case.Arguments, Folder.Root);
    EXPECT_EQ(Run.Status, 2) << Case.Arguments;
    EXPECT_NE(Run.Err.find(Case.Says), std::string::npos) << Case.Arguments << "\n" << Run.Err;
  }
  EXPECT_EQ(FolderListing(Folder.Root), std::vector<std::string>{"flight.csv"});
}

}  // namespace
}  // namespace gearwind
