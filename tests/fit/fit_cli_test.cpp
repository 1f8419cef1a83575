// The fit command as a user meets it through gearwind: its three forms, a
// help that lists the rates a loop may take, exit statuses scripts can rely
// on, and outputs that are all written or none, never over a pipe.
#include <sys/stat.h>

#include <cstring>

#include "tests/fit/fit_fixture.h"

namespace fit_test {
namespace {

struct ToolRun {
  int Status = -1;
  std::string Out, Err;
};

// Runs the built gearwind in Where with Arguments (quoted where needed);
// Launcher, when given, runs it (such as a limit on file sizes).
ToolRun Gearwind(const std::string& Arguments, const fs::path& Where,
                 const std::string& Launcher = "") {
  const fs::path Out = Where / ".out", Err = Where / ".err";
  const int Raw = std::system(("cd " + Quote(Where) + " && " + Launcher + " '" GEARWIND_PATH "' " +
                               Arguments + " >" + Quote(Out) + " 2>" + Quote(Err))
                                  .c_str());
  ToolRun Run;
  Run.Status = WIFEXITED(Raw) ? WEXITSTATUS(Raw) : -1;
  const auto Text = [](const fs::path& P) {
    const auto B = ReadBytes(P);
    return std::string(B.begin(), B.end());
  };
  Run.Out = Text(Out);
  Run.Err = Text(Err);
  fs::remove(Out);
  fs::remove(Err);
  return Run;
}

std::vector<std::string> Names(const fs::path& Folder) {
  std::vector<std::string> Out;
  for (const auto& E : fs::directory_iterator(Folder)) Out.push_back(E.path().filename().string());
  std::sort(Out.begin(), Out.end());
  return Out;
}

TEST_F(FitFolder, HelpTeachesTheFormsAndTheRates) {
  const ToolRun Help = Gearwind("fit --help", Folder.Root);
  EXPECT_EQ(Help.Status, 0);
  std::string Rates;
  for (int Rate : gearwind::UsualLoopRates(1))
    Rates += (Rates.empty() ? "" : ", ") + std::to_string(Rate);
  for (const std::string& Words :
       {std::string("gearwind fit IN --slot N -o SOUNDDIR"),
        std::string("gearwind fit IN --slots 1,4,7,10,13 -o SOUNDDIR"),
        std::string("gearwind fit FOLDER -o SOUNDDIR"), Rates, std::string("11025 is refused"),
        std::to_string(gearwind::LowestSourceRate) + " to " +
            std::to_string(gearwind::HighestSourceRate) + " Hz (a file outside that range is",
        std::string("Exit status: 0 done; 1 an output could not be written, or memory ran out; "
                    "2 bad\nusage")})
    EXPECT_NE(Help.Out.find(Words), std::string::npos) << Words << "\n" << Help.Out;
  const ToolRun Top = Gearwind("--help", Folder.Root);
  EXPECT_NE(Top.Out.find("fit"), std::string::npos);
}

// Each form writes its slots and nothing else, and a second run without
// --force leaves them alone.
TEST_F(FitFolder, TheThreeFormsWriteTheirSlots) {
  fs::create_directories(Sound());
  Make("roar.flac", "sox -R -n -r 44100 -c 2 -b 16 OUT synth 3 pinknoise gain -12");
  Make("clunk.wav", "sox -R -n -r 44100 -c 1 -b 16 OUT synth 0.3 brownnoise gain -8");
  fs::create_directories(In() / "set");
  fs::copy_file(In() / "clunk.wav", In() / "set" / "quav_a320_gear_2_DN.wav");
  const struct {
    std::string Arguments;
    std::vector<int> Slots;
  } Cases[] = {
      {"fit in/clunk.wav --slot 3 -o Sound", {3}},
      {"fit in/roar.flac --slots 1,4,7 -o Sound --stereo", {1, 4, 7}},
      {"fit in/set -o Sound --json", {6}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Arguments);
    for (const auto& E : fs::directory_iterator(Sound())) fs::remove(E.path());
    const ToolRun Run = Gearwind(C.Arguments, Folder.Root);
    ASSERT_EQ(Run.Status, 0) << Run.Err;
    std::vector<std::string> Expected;
    for (int Slot : C.Slots) Expected.push_back(SlotFile(Slot).filename().string());
    std::sort(Expected.begin(), Expected.end());
    EXPECT_EQ(Names(Sound()), Expected);
    const ToolRun Again = Gearwind(C.Arguments, Folder.Root);
    EXPECT_EQ(Again.Status, 2);
    EXPECT_NE(Again.Err.find("is there already; give --force"), std::string::npos) << Again.Err;
  }
  const auto Report =
      nlohmann::json::parse(Gearwind("fit in/set -o Sound --json --force", Folder.Root).Out);
  EXPECT_EQ(Report["slots"][0]["slot"], 6);
}

// A crossfade is reported as it was given, fractions and all.
TEST_F(FitFolder, ACrossfadeIsReportedAsGiven) {
  fs::create_directories(Sound());
  Make("roar.wav", "sox -R -n -r 22050 -c 1 -b 16 OUT synth 3 pinknoise gain -12");
  for (const char* Given : {"0.5", "100", "12.25"}) {
    SCOPED_TRACE(Given);
    const ToolRun Run = Gearwind(
        std::string("fit in/roar.wav --slot 1 -o Sound --force --crossfade ") + Given, Folder.Root);
    ASSERT_EQ(Run.Status, 0) << Run.Err;
    EXPECT_NE(Run.Out.find(std::string("crossfade ") + Given + " ms\n"), std::string::npos)
        << Run.Out;
  }
}

// Every refusal comes before any work, with status 2; a pipe or a folder at
// a slot's name is never replaced, --force or not; a failed write is status
// 1; and in each case the folder is as it was.
TEST_F(FitFolder, RefusalsAndFailuresLeaveTheFolderAsItWas) {
  fs::create_directories(Sound());
  Make("roar.wav", "sox -R -n -r 22050 -c 1 -b 16 OUT synth 3 pinknoise gain -12");
  ASSERT_EQ(::mkfifo(SlotFile(4).c_str(), 0644), 0) << std::strerror(errno);
  fs::create_directories(SlotFile(7));
  fs::create_directories(In() / "set");
  fs::copy_file(In() / "roar.wav", In() / "set" / "roar.wav");
  std::ofstream(In() / "set" / "fit.map") << "1,4,1 roar.wav\n";
  const std::string Limit =
      std::system("command -v prlimit >/dev/null 2>&1") == 0 ? "prlimit --fsize=40000" : "";
  const struct {
    std::string Arguments;
    int Status;
    const char* Says;
    std::string Launcher;
  } Cases[] = {
      {"fit in/roar.wav --slots 1,4 -o Sound --force", 2, "a named pipe (FIFO)", ""},
      {"fit in/roar.wav --slots 7,1 -o Sound --force", 2, "is a folder", ""},
      {"fit in/roar.wav --slot 1 -o Sound --rate 11025", 2, "ends inside a 2-byte frame", ""},
      {"fit in/roar.wav --slot 1 -o Sound --rate fast", 2, "--rate", ""},
      {"fit in/roar.wav --slot 1 --slots 1,4 -o Sound", 2, "excludes", ""},
      {"fit in/roar.wav -o Sound", 2, "say which slot", ""},
      {"fit in/roar.wav --slot 16 -o Sound", 2, "slots are 1 to 15", ""},
      {"fit in/none.wav --slot 1 -o Sound", 2, "no such file", ""},
      {"fit in/roar.wav --slot 1 -o Nowhere", 2, "does not exist", ""},
      {"fit in/roar.wav --slot 1 -o Sound --gain 99", 2, "--gain: give -60 to 60 dB", ""},
      {"fit in/roar.wav --slot 1 -o Sound --frm 1", 2, "did you mean --from?", ""},
      {"fit in/set -o Sound --gain -3", 2, "--gain applies to one recording", ""},
      {"fit in/set -o Sound", 2, "fit.map:1: slot 1 is mapped twice", ""},
      {"fit in/roar.wav --slot 1 -o Sound --band-step 3", 2, "it needs --loudness", ""},
      {"fit in/roar.wav --slot 1 -o Sound --channel up", 2, "--channel", ""},
      {"fit in/roar.wav --slots 1,2 -o Sound", 1, "size limit", Limit},
      // Numbers as every reader takes them: decimal; an empty value is refused.
      {"fit in/roar.wav --slot 1 -o Sound --from 0x1", 2, "--from '0x1': not a number", ""},
      {"fit in/roar.wav --slot 1 -o Sound --from ''", 2, "--from: the value is empty", ""},
      {"fit in/roar.wav --slot 1 -o Sound --to ''", 2, "--to: the value is empty", ""},
      {"fit in/roar.wav --slot 1 -o Sound --crossfade ''", 2, "--crossfade: the value is empty",
       ""},
      {"fit in/roar.wav --slot 1 -o Sound --gain 0x1", 2, "--gain '0x1': not a number", ""},
      {"fit in/roar.wav --slot 1 -o Sound --rate 0x5622", 2, "--rate '0x5622': not a whole", ""},
      {"fit in/roar.wav --slot 0x1 -o Sound", 2, "--slot '0x1': not a whole number", ""},
      {"fit in/roar.wav --slots 1,,4 -o Sound", 2, "--slots '': not a whole number", ""},
      {"fit in/set -o Sound --map ''", 2, "--map: the value is empty", ""},
  };
  const auto Before = Names(Sound());
  for (const auto& C : Cases) {
    if (C.Status == 1 && C.Launcher.empty()) continue;  // no way to make a write fail here
    SCOPED_TRACE(C.Arguments);
    const ToolRun Run = Gearwind(C.Arguments, Folder.Root, C.Launcher);
    EXPECT_EQ(Run.Status, C.Status) << Run.Out << Run.Err;
    EXPECT_NE(Run.Err.find(C.Says), std::string::npos) << Run.Err;
    EXPECT_EQ(Names(Sound()), Before);
    struct stat Info;
    ASSERT_EQ(::lstat(SlotFile(4).c_str(), &Info), 0);
    EXPECT_TRUE(S_ISFIFO(Info.st_mode));
  }
}

}  // namespace
}  // namespace fit_test
