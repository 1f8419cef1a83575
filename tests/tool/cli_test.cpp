// The command line as a user meets it: exit statuses scripts can rely on,
// messages that name the file and line, and no output written half.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/tool/tool_fixture.h"
#include "tools/audio/lazy_library.h"
#include "tools/sounds/demo_sounds.h"

namespace {

const char* const ShortFlight =
    "rate 18.2\n"
    "at 0 airspeed 170\n"
    "at 0 position 16383\n"
    "at 0 lever down\n"
    "end 2\n";

TEST(Cli, HelpTeachesAndSucceeds) {
  Scratch Folder;
  const ToolRun Run = RunGearwind("--help", Folder.Root);
  EXPECT_EQ(Run.Status, 0);
  for (const char* Word : {"render", "check", "sounds", "demo", "Exit status"})
    EXPECT_NE(Run.Out.find(Word), std::string::npos) << Word;
  const ToolRun Render = RunGearwind("render --help", Folder.Root);
  EXPECT_EQ(Render.Status, 0);
  EXPECT_NE(Render.Out.find("at 14 ramp airspeed 150 over 4"), std::string::npos);
  EXPECT_NE(Render.Out.find("update,tick,buffer,call,value"), std::string::npos);
}

TEST(Cli, UsageMistakesExitWithTwo) {
  Scratch Folder;
  EXPECT_EQ(RunGearwind("", Folder.Root).Status, 2);
  EXPECT_EQ(RunGearwind("fly", Folder.Root).Status, 2);
  EXPECT_EQ(RunGearwind("render", Folder.Root).Status, 2);
  EXPECT_EQ(RunGearwind("check", Folder.Root).Status, 2);

  const ToolRun Missing = RunGearwind("render nowhere.scn", Folder.Root);
  EXPECT_EQ(Missing.Status, 2);
  EXPECT_NE(Missing.Err.find("nowhere.scn: cannot open the file"), std::string::npos)
      << Missing.Err;

  WriteText(Folder / "flight.scn", ShortFlight);
  const ToolRun NoSounds = RunGearwind("render flight.scn --sounds nowhere", Folder.Root);
  EXPECT_EQ(NoSounds.Status, 2);
  EXPECT_NE(NoSounds.Err.find("nowhere: no such folder"), std::string::npos) << NoSounds.Err;

  const ToolRun NoModule = RunGearwind("render flight.scn --module none.gau", Folder.Root);
  EXPECT_EQ(NoModule.Status, 2);
  EXPECT_NE(NoModule.Err.find("none.gau: no such file"), std::string::npos) << NoModule.Err;

  const ToolRun Picture = RunGearwind("render flight.scn --timeline t.gif -o a.wav", Folder.Root);
  EXPECT_EQ(Picture.Status, 2);
  EXPECT_NE(Picture.Err.find("name a file ending in .png or .svg"), std::string::npos)
      << Picture.Err;
  EXPECT_EQ(FolderListing(Folder.Root), std::vector<std::string>{"flight.scn"});
}

// The host's own rule for a module's file, told with the option that named
// it; a named pipe is never opened, so nothing waits for a writer.
TEST(Cli, AModulePathThatIsNoFileIsRefusedForWhatItIs) {
  Scratch Folder;
  WriteText(Folder / "flight.scn", ShortFlight);
  ASSERT_EQ(::mkfifo((Folder / "pipe.gau").c_str(), 0600), 0);
  fs::create_directory(Folder / "folder.gau");
  const struct {
    const char* Arguments;
    const char* Says;
  } Cases[] = {
      {"--also pipe.gau",
       "--also pipe.gau: it is a named pipe, not a file; expected a gauge module to put on"},
      {"--module folder.gau",
       "--module folder.gau: it is a folder, not a file; expected the gauge module"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Arguments);
    const ToolRun Run = RunGearwind(std::string("render flight.scn -o a.wav ") + Case.Arguments,
                                    Folder.Root, "timeout -s KILL 20");
    EXPECT_EQ(Run.Status, 2) << Run.Err;
    EXPECT_NE(Run.Err.find(Case.Says), std::string::npos) << Run.Err;
    EXPECT_FALSE(fs::exists(Folder / "a.wav"));
  }
}

TEST(Cli, ABadScenarioNamesFileAndLineAndWritesNothing) {
  Scratch Folder;
  WriteText(Folder / "bad.scn", "rate 18.2\nat 0 airspeed 170\nat 1 lever halfway\nend 5\n");
  const ToolRun Run =
      RunGearwind("render bad.scn -o a.wav --timeline t.png --trace t.csv", Folder.Root);
  EXPECT_EQ(Run.Status, 2);
  EXPECT_EQ(Run.Err.rfind("gearwind: bad.scn:3: lever setting 'halfway'", 0), 0u) << Run.Err;
  EXPECT_EQ(FolderListing(Folder.Root), std::vector<std::string>{"bad.scn"});
}

TEST(Cli, AModuleTheHostRefusesFailsAndLeavesNoPartialFiles) {
  Scratch Folder;
  WriteText(Folder / "flight.scn", ShortFlight);
  WriteText(Folder / "fake.gau", "not a module");
  const ToolRun Run =
      RunGearwind("render flight.scn --module fake.gau -o a.wav --trace t.csv", Folder.Root);
  EXPECT_EQ(Run.Status, 1);
  EXPECT_NE(Run.Err.find("the host refuses"), std::string::npos) << Run.Err;
  EXPECT_EQ(FolderListing(Folder.Root), (std::vector<std::string>{"fake.gau", "flight.scn"}));
}

TEST(Cli, RenderWritesWhatItIsAskedFor) {
  Scratch Folder;
  WriteText(Folder / "flight.scn", ShortFlight);
  // Nothing named: the audio, after the scenario.
  const ToolRun Plain = RunGearwind("render flight.scn", Folder.Root);
  ASSERT_EQ(Plain.Status, 0) << Plain.Err;
  EXPECT_EQ(ReadAudio(Folder / "flight.wav").Frames(), 2u * 44100u);
  // Found down at 170 knots: Loop 2 (slot 4) starts in the first update.
  EXPECT_NE(Plain.Out.find("Loop 2    starts looping"), std::string::npos) << Plain.Out;

  const ToolRun Svg = RunGearwind("render flight.scn --timeline t.svg --trace t.csv", Folder.Root);
  ASSERT_EQ(Svg.Status, 0) << Svg.Err;
  const std::string Picture = ReadText(Folder / "t.svg");
  EXPECT_EQ(Picture.rfind("<?xml", 0), 0u);
  EXPECT_EQ(ReadText(Folder / "t.csv"),
            "update,tick,buffer,call,value\n1,0,4,GetStatus,0\n1,0,4,SetCurrentPosition,0\n"
            "1,0,4,Play,1\n");
  EXPECT_EQ(FolderListing(Folder.Root),
            (std::vector<std::string>{"flight.scn", "flight.wav", "t.csv", "t.svg"}));
}

}  // namespace

namespace {

// Whether a command maps Library, as the dynamic loader reports it (a look
// at whether one is loaded already is no load).
bool Loads(const std::string& Arguments, const fs::path& Where, const std::string& Library) {
  std::istringstream Log(RunGearwind(Arguments, Where, "env LD_DEBUG=files").Err);
  for (std::string Line; std::getline(Log, Line);)
    if (Line.find("file=" + Library) != std::string::npos &&
        Line.find("generating link map") != std::string::npos)
      return true;
  return false;
}

// cairo, libsndfile, libsoxr and libebur128 are opened when a command first
// needs them: a render to WAV needs none, its picture cairo, a check the
// loudness meter; a library that cannot be opened is said so by name.
TEST(Cli, LibrariesAreOpenedWhenNeeded) {
  Scratch Folder;
  WriteText(Folder / "short.scn", ShortFlight);
  const struct {
    std::string Arguments;
    std::vector<std::string> Loads, LoadsNot;
  } Cases[] = {
      {"render short.scn -o short.wav", {}, {"libcairo", "libsndfile", "libsoxr", "libebur128"}},
      {"render short.scn -o short.flac --timeline short.png", {"libcairo", "libsndfile"}, {}},
      {"check Sound", {"libebur128"}, {"libcairo"}},
  };
  gearwind::WriteDemoSounds(Folder / "Sound");
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Arguments);
    for (const std::string& Library : C.Loads)
      EXPECT_TRUE(Loads(C.Arguments, Folder.Root, Library)) << Library;
    for (const std::string& Library : C.LoadsNot)
      EXPECT_FALSE(Loads(C.Arguments, Folder.Root, Library)) << Library;
  }
  const gearwind::LazyLibrary Missing{"libquav-no-such-library.so.9", "to test"};
  try {
    gearwind::LazySymbol(Missing, "anything");
    ADD_FAILURE() << "opened a library that does not exist";
  } catch (const std::runtime_error& Error) {
    EXPECT_NE(std::string(Error.what())
                  .find("needs libquav-no-such-library.so.9 to test, and it "
                        "cannot be loaded"),
              std::string::npos)
        << Error.what();
  }
}

}  // namespace
